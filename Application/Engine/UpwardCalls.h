// What this library calls above itself: each routine here is set by a program above it and called
// from this one, which includes nothing of what sets it. Each says first who sets it, then what it
// does and what runs until it is set. The headers of the parts that call them include this one.
//
// Main thread only.
#pragma once

#include <functional>

struct TransferWindow;
class GFTP;

// Set by bench/quarn-tree.cpp (SFTP over another ssh), and by tests (a scripted one).
// Makes the protocol objects in place of FTP and SFTP (create_protocol_object, ProtocolObject.h);
// null restores them, which is what runs until then. The factory answers null when it cannot make
// one.
typedef std::function<GFTP*(TransferWindow*)> ProtocolObjectFactory;
void SetProtocolObjectFactory(ProtocolObjectFactory factory);
