// A part of the transfer-window record, one of its members (TransferWindow.h); a function that
// works on this part alone takes it by reference.
#pragma once

#include "Platform/MacTypes.h"

struct TransferWindow;

// The partner window of a copy between two servers (ServerToServerStates.cpp): set on both sides
// by the command that links them, cleared on both by the end of either command.
struct PartnerPart {
    TransferWindow* xfer_partner = nullptr;
    SInt16 xfer_resume_state = 0; // the source: its state once the partner is found waiting
    UInt16 pasv_port = 0;         // the passive port the source's server opened (host order)
    UInt32 pasv_address = 0;      // and its address, as the source's window checked it
    SInt32 relay_length = 0;      // the destination: bytes in the block handed over
    UInt8 relay_last = 0;         // ... which ends the file
    UInt8 relay_pending_cr = 0;   // a CR held back between two converted blocks
    UInt8 relay_continues = 0;    // the source: its retrieve goes on with a direct one under way
    UInt8 xfer_retrieve_sent = 0; // the source: the direct retrieve's command has gone out
    UInt8 direct_stored = 0;      // the destination: the direct store is done, its date being set
    TransferWindow* source_window = nullptr;
};
