#include "Application/FileTypes/WellKnownTypes.h"

const LazyType kAliasType("com.ostrel.alias");
const LazyType kFolderType("public.folder");
const LazyType kDirectoryType("public.directory");
const LazyType kTextType("public.text");
const LazyType kHTMLType("public.html");
const LazyType kDataType("public.data");
const LazyType kUnknownFileType("com.ostrel.unknown-file");
const LazyType kUnknownFolderType("com.ostrel.unknown-folder");
const LazyType kApplicationType("com.apple.application");
const LazyType kImageType("public.image");
const LazyType kVideoType("public.video");
const LazyType kAudioType("public.audio");
const LazyType kStuffItDecodableType("com.ostrel.stuffit-decodable");
const LazyType kResourcePreservingType("com.ostrel.resource-preserving");
const LazyType kMacBinaryType("com.apple.macbinary-archive");
const LazyType kBinHexType("com.apple.binhex-archive");
const LazyType kAppleSingleType("com.ostrel.applesingle");
const LazyType kMacHostType("com.ostrel.machost");
const LazyType kStuffItXType("com.stuffit.archive.sitx");
const LazyType kStuffItType("com.stuffit.archive.sit");
const LazyType kStuffItArchiveType("com.allume.stuffit-archive");
const LazyType kGzipType("org.gnu.gnu-zip-archive");
const LazyType kZipType("public.zip-archive");
const LazyType kGzipTarType("org.gnu.gnu-zip-tar-archive");

const std::vector<LazyType>& WellKnownTypesResetAtRefresh() {
    // Copies share their cells, so resetting these resets the values above.
    static const std::vector<LazyType> types = {kAliasType,
                                                kFolderType,
                                                kDirectoryType,
                                                kTextType,
                                                kHTMLType,
                                                kDataType,
                                                kUnknownFileType,
                                                kUnknownFolderType,
                                                kImageType,
                                                kVideoType,
                                                kAudioType,
                                                kStuffItDecodableType,
                                                kResourcePreservingType,
                                                kMacBinaryType,
                                                kBinHexType,
                                                kAppleSingleType,
                                                kMacHostType,
                                                kStuffItType,
                                                kStuffItXType,
                                                kStuffItArchiveType,
                                                kGzipType,
                                                kZipType,
                                                kGzipTarType};
    return types;
}
