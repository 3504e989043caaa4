// The decoders of the Downloader for the streams that carry one whole Macintosh file
// (Downloader::mac_binary_dnld, appsingle_dnld and mac_host_dnld, in MacFileDecoders.cpp):
// MacBinary I, II and III, AppleSingle (versions 1 and 2) and the Macintosh-host stream. Each
// writes its file as the Downloader's primary output: the data fork is the file, the resource
// fork and the Finder information (type, creator, Finder flags, folder, extended flags) go to
// its AppleDouble sidecar, a comment to the sidecar's comment entry and to user.xdg.comment,
// and the modification date of the header to the file. The file is made under "<name>.part"
// once its header is read and takes its final name, goes to the post-processing and is
// forgotten as soon as its last byte is in; the partial file of a stream that ends early stays
// for the engine to delete or resume.
//
// Names: the name in the header (MacBinary: in the encoding of its script byte, else Mac OS
// Roman; the others: Mac OS Roman; at most 31 bytes) goes through the same rules as a remote
// name of a classic Mac server, so it is always one name inside the destination folder; a
// stream without a name takes the remote one.
//
// Answers, as for every decoder: 0 the block is consumed and nothing more is needed, 1 more is
// expected, or a negative status: kMacHostEndedEarlyErr for a Macintosh-host end mark that is
// not "EOF" or data after it, kAppleSingleEndedEarlyErr for data after an AppleSingle stream's
// last entry; memFullErr, text-conversion and File Manager statuses unchanged. Bytes received
// but not yet consumed (a header or record split between blocks) wait in the text buffer.
//
// Dates: Linux keeps no settable creation or backup date, so only the modification date of a
// header is given to the file. Main thread only.
#pragma once

#include "Application/Coders/Downloader.h"
