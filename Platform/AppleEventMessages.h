// Apple events as descriptors, and their wire form. An event is a record ('reco',
// Platform/AppleEvents.h) whose parameters are keyed items (the direct object under '----') and
// whose two attributes, the event class and the event id, are the items 'evcl' and 'evid' of type
// 'type'. What crosses a process boundary (a second start of the program handing its requests to
// the running one) is the flattened form of such a record; nothing here sends anything.
//
// The flattened form of a descriptor, all numbers big-endian: its type (4 bytes), then for a list
// the item count (4 bytes) and each item flattened; for a record the count and, for each item, its
// keyword (4 bytes) and the item flattened; for the null descriptor nothing more; for any other
// type the byte count (4 bytes) and the bytes. Unflattening refuses (errAECorruptData) bytes that
// end early, have bytes left over, nest deeper than kMaxFlattenedDepth, or declare more items or
// bytes than they hold.
//
// Main thread only, like the descriptors.
#pragma once

#include <string>

#include "Platform/AppleEvents.h"
#include "Platform/MacTypes.h"

typedef AERecord AppleEvent;
typedef FourCharCode AEEventClassCode;
typedef FourCharCode AEEventIDCode;

constexpr DescType typeType = MakeFourCharCode("type");
constexpr AEKeyword keyEventClassAttr = MakeFourCharCode("evcl");
constexpr AEKeyword keyEventIDAttr = MakeFourCharCode("evid");
constexpr AEKeyword keyDirectObject = MakeFourCharCode("----");

// The Apple Event Manager's statuses of events.
constexpr OSErr errAEEventNotHandled = -1708;
constexpr OSErr errAEParamMissed = -1715;

namespace Platform {

constexpr int kMaxFlattenedDepth = 32;

// A new event of that class and id, with no parameters; the caller disposes of it.
OSErr MakeAppleEvent(AEEventClassCode eventClass, AEEventIDCode eventID, AppleEvent* result);
// An attribute of the event as a four-character code ('evcl', 'evid').
OSErr GetAppleEventCode(const AppleEvent* event, AEKeyword attribute, OSType* code);

// The flattened form of the descriptor into bytes (replaced); paramErr for no descriptor.
OSErr FlattenDesc(const AEDesc* desc, std::string* bytes);
// The descriptor of the flattened form; result stays null on failure.
OSErr UnflattenDesc(const void* bytes, Size size, AEDesc* result);

} // namespace Platform
