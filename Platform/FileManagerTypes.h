// The File Manager's types (references, names, dates, catalog information), its statuses and the
// one table from errno values to them, for Platform/FileManager.h and the units beside it
// (Forks, AppleDouble, SystemFolders). How the calls behave is said in Platform/FileManager.h.
#pragma once

#include <climits>

#include "Platform/MacTypes.h"

typedef unsigned long ByteCount;
typedef UInt32 OptionBits;
typedef SInt16 FSVolumeRefNum;
typedef SInt16 FSIORefNum;
typedef UInt32 FSCatalogInfoBitmap;

// File Manager statuses (those not in Platform/MacTypes.h); constants rather than an enumeration, so
// that they mix with OSErr values in expressions.
constexpr OSErr dirFulErr = -33;
constexpr OSErr dskFulErr = -34;
constexpr OSErr nsvErr = -35;
constexpr OSErr ioErr = -36;
constexpr OSErr bdNamErr = -37;
constexpr OSErr fnOpnErr = -38;
constexpr OSErr eofErr = -39;
constexpr OSErr posErr = -40;
constexpr OSErr tmfoErr = -42;
constexpr OSErr wPrErr = -44;
constexpr OSErr fLckdErr = -45;
constexpr OSErr fBsyErr = -47;
constexpr OSErr dupFNErr = -48;
constexpr OSErr opWrErr = -49;
constexpr OSErr rfNumErr = -51;
constexpr OSErr permErr = -54;
constexpr OSErr wrPermErr = -61;
constexpr OSErr dirNFErr = -120;
constexpr OSErr badMovErr = -122;
constexpr OSErr userCanceledErr = -128;
constexpr OSErr notAFileErr = -1302;
constexpr OSErr diffVolErr = -1303;
constexpr OSErr fileBoundsErr = -1309;
constexpr OSErr errFSBadFSRef = -1401;
constexpr OSErr errFSBadForkName = -1402;
constexpr OSErr errFSBadBuffer = -1403;
constexpr OSErr errFSBadInfoBitmap = -1405;
constexpr OSErr errFSNotAFolder = -1407;
constexpr OSErr errFSForkNotFound = -1409;
constexpr OSErr errFSBadPosMode = -1412;
constexpr OSErr errFSNoMoreItems = -1417;
constexpr OSErr errFSRefsDifferent = -1420;
constexpr OSErr errFSForkExists = -1421;
constexpr OSErr errFSOperationNotSupported = -1426;
constexpr OSErr afpAccessDenied = -5000;

// The item reference. Plain bytes: copy it with memcpy or assignment; the null reference is all
// zero.
struct FSRef {
    char path[PATH_MAX]; // absolute, NUL-terminated
    UInt64 device;
    UInt64 inode;
};

// A file-system name: at most 255 UTF-16 units.
struct HFSUniStr255 {
    UInt16 length;
    UniChar unicode[255];
};

// Seconds since 1904-01-01 00:00:00 UTC (high 16 and low 32 bits) and 1/65536 s.
struct UTCDateTime {
    UInt16 highSeconds;
    UInt32 lowSeconds;
    UInt16 fraction;
};

struct FSPermissionInfo {
    UInt32 userID;
    UInt32 groupID;
    UInt8 reserved1;
    UInt8 userAccess;
    UInt16 mode;
    UInt32 reserved2;
};

enum : UInt16 {
    kFSNodeLockedMask = 0x0001,
    kFSNodeIsDirectoryMask = 0x0010,
    kFSNodeCopyProtectMask = 0x0040,
};

enum : FSCatalogInfoBitmap {
    kFSCatInfoNone = 0,
    kFSCatInfoTextEncoding = 0x00000001,
    kFSCatInfoNodeFlags = 0x00000002,
    kFSCatInfoVolume = 0x00000004,
    kFSCatInfoParentDirID = 0x00000008,
    kFSCatInfoNodeID = 0x00000010,
    kFSCatInfoCreateDate = 0x00000020,
    kFSCatInfoContentMod = 0x00000040,
    kFSCatInfoAttrMod = 0x00000080,
    kFSCatInfoAccessDate = 0x00000100,
    kFSCatInfoBackupDate = 0x00000200,
    kFSCatInfoPermissions = 0x00000400,
    kFSCatInfoFinderInfo = 0x00000800,
    kFSCatInfoFinderXInfo = 0x00001000,
    kFSCatInfoValence = 0x00002000,
    kFSCatInfoDataSizes = 0x00004000,
    kFSCatInfoRsrcSizes = 0x00008000,
    kFSCatInfoGettableInfo = 0x0003FFFF,
};

enum : UInt32 {
    fsRtParID = 1, // the parent of a volume's root folder
    fsRtDirID = 2, // a volume's root folder
};

struct FSCatalogInfo {
    UInt16 nodeFlags;
    FSVolumeRefNum volume;
    UInt32 parentDirID;
    UInt32 nodeID;
    UInt8 sharingFlags;
    UInt8 userPrivileges;
    UInt8 reserved1;
    UInt8 reserved2;
    UTCDateTime createDate;
    UTCDateTime contentModDate;
    UTCDateTime attributeModDate;
    UTCDateTime accessDate;
    UTCDateTime backupDate;
    FSPermissionInfo permissions;
    UInt8 finderInfo[16];
    UInt8 extFinderInfo[16];
    UInt64 dataLogicalSize;
    UInt64 dataPhysicalSize;
    UInt64 rsrcLogicalSize;
    UInt64 rsrcPhysicalSize;
    UInt32 valence; // items in a folder, sidecars left out
    UInt32 textEncodingHint;
    // This stand-in's own: the whole identity, with kFSCatInfoNodeID and kFSCatInfoVolume.
    UInt64 fileID;
    UInt64 deviceID;
};

// The File Manager status of an errno value (the one table of this mapping); unknown ones give
// ioErr.
OSErr FSStatusFromErrno(int error);
