#include "Application/Engine/CommandArguments.h"

#include <boost/current_function.hpp>

#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/TransferWindows/TransferWindowSettings.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Preferences.h"

namespace {

void Require(bool holds, const char* condition, const char* function, long line) {
    if (!holds)
        Assert(condition, function, "Application/interface", line);
}

UInt64 FlagIf(bool set, UInt64 flag) {
    return set ? flag : 0;
}

} // namespace

UInt64 encode_download_args(bool mirror, bool destructive, bool double_click_dnld, bool get_dnld,
                            bool gurl_dnld) {
    const char* const function = BOOST_CURRENT_FUNCTION;
    Require(!(!mirror && destructive), "!(!mirror and destructive)", function, __LINE__);
    Require(!(mirror && double_click_dnld), "!(mirror and double_click_dnld)", function, __LINE__);
    Require(!(mirror && get_dnld), "!(mirror and get_dnld)", function, __LINE__);
    Require(!(mirror && gurl_dnld), "!(mirror and gurl_dnld)", function, __LINE__);
    Require(!(double_click_dnld && get_dnld), "!(double_click_dnld and get_dnld)", function, __LINE__);
    Require(!(get_dnld && gurl_dnld), "!(get_dnld and gurl_dnld)", function, __LINE__);
    Require(!(double_click_dnld && gurl_dnld), "!(double_click_dnld and gurl_dnld)", function, __LINE__);
    return FlagIf(mirror, kMirrorDownloadFlag) | FlagIf(destructive, kDestructiveDownloadFlag) |
           FlagIf(double_click_dnld, kDoubleClickDownloadFlag) | FlagIf(get_dnld, kGetDownloadFlag) |
           FlagIf(gurl_dnld, kGetURLDownloadFlag);
}

UInt64 encode_upload_args(const UploadArgs& args) {
    return (UInt64(args.binary_format) & kFormatFieldMask) << kBinaryFormatShift |
           (UInt64(args.text_format) & kFormatFieldMask) << kTextFormatShift |
           FlagIf(args.use_stou, kUniqueNameUploadFlag) | FlagIf(args.mirror, kMirrorUploadFlag) |
           FlagIf(args.delete_strays, kDeleteStraysUploadFlag) |
           FlagIf(args.delete_local, kDeleteLocalUploadFlag) | FlagIf(args.up_after, kUpAfterUploadFlag) |
           FlagIf(args.resume, kResumeUploadFlag) | FlagIf(args.quit_after, kQuitAfterUploadFlag);
}

UploadArgs decode_upload_args(TransferWindow* tw, UInt64 flags) {
    // Looked up once, and only for an empty field: an odd window format is noted in the
    // transcript once.
    short defaultFormat = 0;
    const auto formatOrDefault = [&](int shift) {
        const short format = short(flags >> shift & kFormatFieldMask);
        if (format != 0)
            return format;
        if (defaultFormat == 0)
            defaultFormat =
                tw ? short(CommandToFormatCode(GetUploadFormat(tw))) : DefaultBinaryUploadFormat.Get();
        return defaultFormat;
    };
    const short text = formatOrDefault(kTextFormatShift);
    const short binary = formatOrDefault(kBinaryFormatShift);

    UploadArgs args;
    args.text_format = text;
    args.binary_format = binary;
    args.use_stou = (flags & kUniqueNameUploadFlag) != 0;
    args.mirror = (flags & kMirrorUploadFlag) != 0;
    args.delete_strays = (flags & kDeleteStraysUploadFlag) != 0;
    args.delete_local = (flags & kDeleteLocalUploadFlag) != 0 || IsArchiveFormatCode(binary);
    args.up_after = (flags & kUpAfterUploadFlag) != 0;
    args.resume = (flags & kResumeUploadFlag) != 0;
    args.quit_after = (flags & kQuitAfterUploadFlag) != 0;
    return args;
}
