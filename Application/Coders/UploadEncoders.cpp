// The encoders of the plain formats (text with converted line ends, the raw data fork), the
// resumed raw upload, and the dispatch to the encoder of the item's format. The Macintosh
// encoders are in UploadMacEncoders.cpp.
#include <algorithm>
#include <new>
#include <vector>

#include "Application/Coders/Uploader.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Platform/Forks.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Transcript.h"

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
// Reads never ask for more than this, whatever the buffer: the counts are longs.
constexpr UInt64 kLargestRead = 1u << 30;

long ReadCount(UInt64 capacity) {
    return long(std::min(capacity, kLargestRead));
}

} // namespace

short upload(Uploader* uploader, char* buffer, UInt64* count) {
    switch (uploader->upload_format) {
    case TEXT_FORMAT:
    case UNTYPED_TEXT_FORMAT:
        return text_upload(uploader, buffer, count);
    case MACBINARY_FORMAT:
    case MACBINARY_II_FORMAT:
        return macbin_upload(uploader, buffer, count);
    case BINARY_FORMAT:
    case STUFFIT_X_FORMAT:
    case GZIP_FORMAT:
    case ZIP_FORMAT:
    case TAR_GZIP_FORMAT:
        return binary_upload(uploader, buffer, count);
    case BINHEX_FORMAT:
        return binhex_upload(uploader, buffer, count);
    case APPLESINGLE_FORMAT:
        return appsingle_upload(uploader, buffer, count);
    default:
        tprintf("upload() upload_format == %d, UNREACHABLE_ERR\n", int(uploader->upload_format));
        *count = 0;
        return kUnreachableUploadErr;
    }
}

short binary_upload(Uploader* uploader, char* buffer, UInt64* count) {
    const UInt64 capacity = *count;
    *count = 0;
    switch (uploader->upload_state) {
    case UploadStep::Start:
        if (OSErr status = open_fork(&uploader->current_item, false, fsRdPerm, &uploader->fork))
            return status;
        uploader->upload_state.Set(UploadStep::DataFork);
        [[fallthrough]];
    case UploadStep::DataFork: {
        if (capacity == 0)
            return 1;
        long read = ReadCount(capacity);
        const OSErr status = read_fork_blocks(uploader->fork, &read, buffer, false);
        if (status != noErr && status != eofErr)
            return status;
        *count = UInt64(read);
        return fork_at_eof(uploader->fork) ? 0 : 1;
    }
    default:
        tprintf("binary_upload() upload_state == %d, UNREACHABLE_ERR\n", int(uploader->upload_state.Get()));
        return kUnreachableUploadErr;
    }
}

short text_upload(Uploader* uploader, char* buffer, UInt64* count) {
    const SInt16 style = uploader->line_end_style;
    if (style == kLineEndsUnchanged)
        return binary_upload(uploader, buffer, count);
    const UInt64 capacity = *count;
    *count = 0;
    switch (uploader->upload_state) {
    case UploadStep::Start:
        if (OSErr status = open_fork(&uploader->current_item, false, fsRdPerm, &uploader->fork))
            return status;
        uploader->held_byte = 0;
        uploader->held_count = 0;
        uploader->upload_state.Set(UploadStep::DataFork);
        [[fallthrough]];
    case UploadStep::DataFork:
        break;
    default:
        tprintf("text_upload() upload_state == %d, UNREACHABLE_ERR\n", int(uploader->upload_state.Get()));
        return kUnreachableUploadErr;
    }
    if (capacity == 0)
        return 1;

    // Every byte may become two with CR LF line ends, the held CR too: what is read with it must
    // fit in half the buffer.
    const long room = style == kLineEndsCRLF ? ReadCount(capacity / 2) : ReadCount(capacity);
    long wanted = std::max(0L, room - long(uploader->held_count));
    std::vector<char> input;
    try {
        input.resize(size_t(uploader->held_count + wanted));
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    const size_t held = size_t(uploader->held_count);
    if (held)
        input[0] = char(uploader->held_byte);
    uploader->held_count = 0;
    if (wanted > 0) {
        const OSErr status = read_fork_blocks(uploader->fork, &wanted, input.data() + held, false);
        if (status != noErr && status != eofErr) {
            uploader->held_count = SInt16(held);
            return status;
        }
    }
    const size_t length = held + size_t(wanted);
    const bool atEnd = fork_at_eof(uploader->fork);

    const char lineEnd = style == kLineEndsCR ? CR : LF;
    char* out = buffer;
    const auto putLineEnd = [&] {
        if (style == kLineEndsCRLF) {
            *out++ = CR;
            *out++ = LF;
        } else {
            *out++ = lineEnd;
        }
    };
    for (size_t i = 0; i < length; ++i) {
        const char byte = input[i];
        if (byte == CR) {
            if (i + 1 == length && !atEnd) {
                // Its LF may be the first byte of the next step.
                uploader->held_byte = UInt8(CR);
                uploader->held_count = 1;
                break;
            }
            if (i + 1 < length && input[i + 1] == LF)
                ++i;
            putLineEnd();
        } else if (byte == LF) {
            putLineEnd();
        } else {
            *out++ = byte;
        }
    }
    *count = UInt64(out - buffer);
    return atEnd && uploader->held_count == 0 ? 0 : 1;
}

short Uploader::set_resume_position(SInt64 offset) {
    if (upload_format == BINARY_FORMAT ||
        (upload_format == TEXT_FORMAT && line_end_style == kLineEndsUnchanged))
        return binary_upload_set_position(this, offset);
    return kUnreachableUploadErr;
}

short binary_upload_set_position(Uploader* uploader, SInt64 offset) {
    switch (uploader->upload_state) {
    case UploadStep::Start:
        if (OSErr status = open_fork(&uploader->current_item, false, fsRdPerm, &uploader->fork))
            return status;
        uploader->upload_state.Set(UploadStep::DataFork);
        // The position is set in the fork just opened, so the first step reads from it.
        [[fallthrough]];
    case UploadStep::DataFork:
        return set_fork_position(uploader->fork, fsFromStart, offset);
    default:
        tprintf("binary_upload_set_position() upload_state == %d, UNREACHABLE_ERR\n",
                int(uploader->upload_state.Get()));
        return kUnreachableUploadErr;
    }
}
