#include "Application/Coders/TextDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Application/Coders/MacFileFormats.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/Status/TransferStatusUI.h"
#include "Platform/ByteOrder.h"
#include "Platform/Forks.h"
#include "Platform/MemoryManager.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/LineEndings.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextConversions.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

constexpr UInt8 kLineEndValue = 0x40;
constexpr UInt8 kColonValue = 0x41;
constexpr UInt8 kInvalidValue = 0xFF;
// A line end is allowed from a full line's length on.
constexpr long kDigitsPerLine = long(kBinHexLineLength);
// A BinHex name is at most 63 bytes; a local file takes the first 31.
constexpr size_t kNameLimit = 31;
// The header after the name: version (1), type (4), creator (4), Finder flags (2).
constexpr size_t kHeaderAfterName = 11;
// Then data-fork length (4), resource-fork length (4) and the header's CRC (2).
constexpr size_t kLengthsAndCRC = 10;

enum BinHexState : UInt32 {
    kExpectingHeader = 0,   // the name part of the header
    kExpectingLengths = 1,  // the fork lengths and the header's CRC
    kInDataFork = 2,        // data-fork bytes, then their CRC
    kInResourceFork = 3,    // resource-fork bytes, then their CRC
    kBinHexFileComplete = 4 // nothing more belongs to the file
};

} // namespace

template <> struct StepNames<BinHexState> {
    static constexpr const char* machine = "decoder.binhex";
    static constexpr const char* names[] = {"ExpectingHeader", "ExpectingLengths", "InDataFork",
                                            "InResourceFork", "FileComplete"};
};

namespace {

// The inverse of the alphabet: a digit's value, or the line-end, colon or invalid value.
struct DecodingTable {
    UInt8 values[256];
    DecodingTable() {
        std::fill(values, values + 256, kInvalidValue);
        for (UInt8 digit = 0; digit < 64; ++digit)
            values[UInt8(kBinHexAlphabet[digit])] = digit;
        values[UInt8('\r')] = kLineEndValue;
        values[UInt8('\n')] = kLineEndValue;
        values[UInt8(':')] = kColonValue;
    }
};

UInt8 ValueOf(UInt8 byte) {
    static const DecodingTable table;
    return table.values[byte];
}

bool IsTrailer(UInt8 byte) {
    return byte == '\r' || byte == '\n' || byte == ' ' || byte == '.';
}

// Packs digits four to three bytes, the group in progress carried in *bits and *phase (0, 6, 4 or
// 2 bits held). Everything but digits is skipped. The bytes go to out, which may be in.
long PackDigits(UInt8* out, const UInt8* in, long length, UInt8* bits, UInt32* phase) {
    long produced = 0;
    for (long i = 0; i < length; ++i) {
        const UInt8 digit = ValueOf(in[i]);
        if (digit >= 64)
            continue;
        switch (*phase) {
        case 0:
            *bits = digit;
            *phase = 6;
            break;
        case 6:
            out[produced++] = UInt8(*bits << 2 | digit >> 4);
            *bits = digit & 0x0F;
            *phase = 4;
            break;
        case 4:
            out[produced++] = UInt8(*bits << 4 | digit >> 2);
            *bits = digit & 0x03;
            *phase = 2;
            break;
        default:
            out[produced++] = UInt8(*bits << 6 | digit);
            *bits = 0;
            *phase = 0;
            break;
        }
    }
    return produced;
}

// The line end of the style ends a line after this many bytes of text, or -1 when none does.
long LineLengthOf(const UInt8* text, long length, short style) {
    for (long i = 0; i < length; ++i) {
        if (style == kLineEndingsCR && text[i] == '\r')
            return i + 1;
        if (style != kLineEndingsCR && text[i] == '\n' &&
            (style == kLineEndingsLF || (i > 0 && text[i - 1] == '\r')))
            return i + 1;
    }
    return -1;
}

UInt16 Big16(const UInt8* bytes) {
    return UInt16(Platform::ReadBigEndian(bytes, 2));
}

UInt32 Big32(const UInt8* bytes) {
    return UInt32(Platform::ReadBigEndian(bytes, 4));
}

} // namespace

long BinHexLineLength(short lineEndStyle) {
    return kDigitsPerLine + (lineEndStyle == kLineEndingsCRLF ? 2 : 1);
}

bool is_binhex_line(const UInt8* line, long length, bool withinBinHex, long lineLength) {
    if (!withinBinHex && (length != lineLength || length == 0 || line[0] != ':'))
        return false;
    for (long i = 0; i < length; ++i) {
        const UInt8 value = ValueOf(line[i]);
        if (value < 64)
            continue;
        if (value == kColonValue && i == 0)
            continue;
        if (value == kLineEndValue && (i == length - 1 || i >= kDigitsPerLine))
            continue;
        if (value == kColonValue)
            return std::all_of(line + i + 1, line + length, IsTrailer);
        return false;
    }
    return length == lineLength;
}

bool is_one_line_binhex(const UInt8* line, long length) {
    if (length < 2 || line[0] != ':')
        return false;
    const UInt8* close = std::find(line + 1, line + length, UInt8(':'));
    if (close == line + length || !std::all_of(close + 1, line + length, IsTrailer) ||
        !std::all_of(line + 1, close, [](UInt8 byte) { return ValueOf(byte) < 64; }))
        return false;
    std::vector<UInt8> packed(size_t(close - line));
    UInt8 bits = 0;
    UInt32 phase = 0;
    packed.resize(size_t(PackDigits(packed.data(), line + 1, long(close - line - 1), &bits, &phase)));
    OutletPtr decoded;
    RLEState state{};
    if (rle90_decode(&state, packed.data(), long(packed.size()), &decoded) != noErr || decoded.Length() < 1)
        return false;
    const UInt8* bytes = decoded.Data();
    const UInt64 header = 1 + UInt64(bytes[0]) + kHeaderAfterName + kLengthsAndCRC;
    if (decoded.Length() < header)
        return false;
    const UInt64 dataEnd = header + Big32(bytes + header - 10) + 2;
    const UInt64 resourceEnd = dataEnd + Big32(bytes + header - 6) + 2;
    return Big16(bytes + header - 2) == calc_crc16(bytes, size_t(header - 2), 0) &&
           decoded.Length() >= resourceEnd &&
           Big16(bytes + dataEnd - 2) == calc_crc16(bytes + header, size_t(dataEnd - 2 - header), 0) &&
           Big16(bytes + resourceEnd - 2) ==
               calc_crc16(bytes + dataEnd, size_t(resourceEnd - 2 - dataEnd), 0);
}

OSErr rle90_decode(RLEState* state, const UInt8* input, long length, Outlet* sink) {
    UInt8& last = state->bytes[0];
    UInt8& markerPending = state->bytes[1];
    UInt8& lastValid = state->bytes[2];
    UInt8 piece[512];
    size_t held = 0;
    const auto put = [&](UInt8 byte, size_t copies) -> OSErr {
        while (copies > 0) {
            if (held == sizeof piece) {
                if (OSErr status = sink->Append(piece, held))
                    return status;
                held = 0;
            }
            const size_t now = std::min(copies, sizeof piece - held);
            std::memset(piece + held, byte, now);
            held += now;
            copies -= now;
        }
        return noErr;
    };
    for (long i = 0; i < length; ++i) {
        const UInt8 byte = input[i];
        OSErr status = noErr;
        if (markerPending && byte == 0) {
            status = put(kRunLengthMarker, 1);
            last = kRunLengthMarker;
            markerPending = 0;
            lastValid = 1;
        } else if (markerPending && lastValid) {
            status = put(last, byte > 1 ? size_t(byte - 1) : 0);
            markerPending = 0;
        } else if (byte == kRunLengthMarker) {
            markerPending = 1;
        } else {
            status = put(byte, 1);
            last = byte;
            markerPending = 0;
            lastValid = 1;
        }
        if (status)
            return status;
    }
    return held > 0 ? sink->Append(piece, held) : OSErr(noErr);
}

long Downloader::text_dnld(const UInt8* data, long count, bool atEnd, FSRefList& finished) {
    short style = NewLineStyle.Get();
    if (style != kLineEndingsCR && style != kLineEndingsLF && style != kLineEndingsCRLF)
        style = kLineEndingsLF;
    Outlet& text = *mTextBuffer;
    // Where BinHex is expected the text outside it is dropped; what came is kept beside as it
    // came, unconverted, for a file that turns out to hold none (close_output_files).
    if (mState.binHexExpected && (count > 0 || atEnd)) {
        if (OSErr status = open_plain_output())
            return status;
        if (OSErr status = write_output(true, data, count, false))
            return status;
    }

    // A CR that ended the last block waits at the end of the text buffer: only what follows it
    // tells a CR LF from a lone CR. Everything before it is converted already.
    Boolean heldCR = false;
    if (text.Length() > 0 && text.Data()[text.Length() - 1] == '\r') {
        heldCR = true;
        text.Truncate(1);
    }
    Handle block = nullptr;
    if (OSErr status = PtrToHand(data, &block, count))
        return status;
    OSErr status = convert_line_endings(block, style, &heldCR, atEnd);
    if (!status)
        status = text.Append(*block, UInt64(GetHandleSize(block)));
    DisposeHandle(block);
    if (status)
        return status;

    long result = 0;
    if (mState.noBinHexSearch || !mState.decode) {
        result = write_text(text.Data(), long(text.Length()));
        text.Reset();
    } else {
        const UInt8* bytes = text.Data();
        const long length = long(text.Length());
        const long lineLength = BinHexLineLength(style);
        long scanned = 0;
        long handed = 0; // text before this has gone to write_text or de_binhex
        bool inRun = false;
        const auto handOn = [&](long end) -> long {
            if (end <= handed)
                return 0;
            const long answer = inRun ? de_binhex(bytes + handed, end - handed, finished)
                                      : write_text(bytes + handed, end - handed);
            handed = end;
            return answer;
        };
        const auto isBinHex = [&](const UInt8* line, long lineBytes) {
            const bool within = mState.format == BINHEX_FORMAT;
            return is_binhex_line(line, lineBytes, within, lineLength) ||
                   (!within && is_one_line_binhex(line, lineBytes));
        };
        while (scanned < length) {
            const long found = LineLengthOf(bytes + scanned, length - scanned, style);
            const long lineBytes = found >= 0 ? found : length - scanned;
            if (found < 0 && (atEnd || lineBytes + long(mState.partialLineLength) <= lineLength))
                break;
            const bool binHex = isBinHex(bytes + scanned, lineBytes);
            if (binHex && mState.format != BINHEX_FORMAT) {
                mState.format = BINHEX_FORMAT;
                if (mStatus)
                    mStatus->SafeSetFormat(BINHEX_FORMAT);
            }
            // A line that begins with ":" begins a BinHex file, also right after another one.
            if (binHex != inRun || (binHex && bytes[scanned] == ':')) {
                result = handOn(scanned);
                if (result < 0)
                    return result;
                inRun = binHex;
            }
            mState.partialLineLength = found >= 0 ? 0 : mState.partialLineLength + UInt32(lineBytes);
            scanned += lineBytes;
        }
        result = handOn(scanned);
        if (result < 0)
            return result;
        if (atEnd) {
            if (scanned < length) {
                inRun = isBinHex(bytes + scanned, length - scanned);
                if (inRun && mState.format != BINHEX_FORMAT) {
                    mState.format = BINHEX_FORMAT;
                    if (mStatus)
                        mStatus->SafeSetFormat(BINHEX_FORMAT);
                }
                result = handOn(length);
            } else if (mState.format == TEXT_FORMAT && IsNullFSRef(&mPrimaryFile)) {
                // An empty text still makes its (empty) file.
                result = write_text(bytes, 0);
            }
            text.Reset();
        } else if (scanned < length) {
            text.Consume(UInt64(scanned));
            result = 1;
        } else {
            text.Reset();
            result = 0;
        }
    }
    if (result >= 0 && heldCR && !atEnd)
        if (OSErr appended = text.Append("\r", 1))
            return appended;
    return result;
}

OSErr Downloader::write_text(const UInt8* bytes, long length) {
    if (mState.binHexExpected)
        return noErr;
    if (OSErr status = open_plain_output())
        return status;
    return write_output(true, bytes, length, false);
}

long Downloader::de_binhex(const UInt8* run, long length, FSRefList& finished) {
    if (mState.noBinHexSearch)
        return write_text(run, length);
    if (length > 2 && run[0] == ':') {
        // Also while a header is being read, before the file's first fork is open: its partial
        // file would be left without an owner.
        if (mState.secondaryFork != 0 || mState.fileInProgress)
            return kBinHexCRCErr;
        SetDecoderStep(kExpectingHeader);
        mState.binHexBits = 0;
        mState.binHexPhase = 0;
        mState.binHexCRC = 0;
        mRunLength->reset();
        mBinHexBuffer->Reset();
    }
    std::vector<UInt8> copy;
    try {
        copy.assign(run, run + length);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    long decoded = length;
    decode_hqx_chars(copy.data(), &decoded);
    if (OSErr status = rle90_decode(mRunLength.get(), copy.data(), decoded, mBinHexBuffer.get()))
        return status;
    return parse_binhex(finished);
}

long Downloader::parse_binhex(FSRefList& finished) {
    Outlet& buffer = *mBinHexBuffer;
    const UInt8* bytes = buffer.Data();
    const UInt64 length = buffer.Length();
    UInt64 at = 0;
    bool waiting = false;
    while (!waiting) {
        const UInt64 available = length - at;
        const UInt8* p = bytes + at;
        switch (mState.decoderState) {
        case kExpectingHeader: {
            if (available < 1 || available < 1 + UInt64(p[0]) + kHeaderAfterName) {
                waiting = true;
                break;
            }
            const size_t nameLength = p[0];
            std::string name;
            try {
                name = TranscodeFromMacRoman(
                    std::string(reinterpret_cast<const char*>(p + 1), std::min(nameLength, kNameLimit)));
            } catch (...) {
                return ErrorCodeFromCurrentException();
            }
            const size_t headerLength = 1 + nameLength + kHeaderAfterName;
            mState.binHexCRC = calc_crc16(p, headerLength, 0);
            const UInt8* info = p + 1 + nameLength + 1;
            const FileInfo finder = {
                Big32(info), Big32(info + 4), UInt16(Big16(info + 8) & kKeptFinderFlags), {0, 0}, 0};
            std::memcpy(mState.finderInfo, &finder, sizeof finder);
            if (OSErr status = create_decoded_file(false, name))
                return status;
            SetDecoderStep(kExpectingLengths);
            mState.fileInProgress = 1;
            at += headerLength;
            break;
        }
        case kExpectingLengths: {
            if (available < kLengthsAndCRC) {
                waiting = true;
                break;
            }
            mState.dataForkToCome = Big32(p);
            mState.resourceForkToCome = Big32(p + 4);
            const UInt16 crc = calc_crc16(p, 8, mState.binHexCRC);
            if (crc != Big16(p + 8)) {
                tprintf("Binhex header CRC is %x, should be %x\n", unsigned(crc), unsigned(Big16(p + 8)));
                return kBinHexCRCErr;
            }
            mState.binHexCRC = 0;
            if (OSErr status = open_output_fork(false, false))
                return status;
            SetDecoderStep(kInDataFork);
            at += kLengthsAndCRC;
            break;
        }
        case kInDataFork:
        case kInResourceFork: {
            const bool dataFork = mState.decoderState == kInDataFork;
            UInt64 toCome = dataFork ? mState.dataForkToCome : mState.resourceForkToCome;
            const UInt64 taken = std::min(available, toCome);
            if (taken > 0) {
                if (OSErr status = write_output(false, p, long(taken), taken == toCome))
                    return status;
                mState.binHexCRC = calc_crc16(p, size_t(taken), mState.binHexCRC);
                toCome -= taken;
                at += taken;
                (dataFork ? mState.dataForkToCome : mState.resourceForkToCome) = toCome;
            }
            if (toCome > 0 || available - taken < 2) {
                waiting = true;
                break;
            }
            const UInt16 stored = Big16(p + taken);
            if (mState.binHexCRC != stored) {
                tprintf(dataFork ? "Binhex data fork CRC is %x, should be %x\n"
                                 : "Binhex rsrc fork CRC is %x, should be %x\n",
                        unsigned(mState.binHexCRC), unsigned(stored));
                return kBinHexCRCErr;
            }
            mState.binHexCRC = 0;
            at += 2;
            if (dataFork) {
                if (OSErr status = close_output_fork(false))
                    return status;
                if (OSErr status = open_output_fork(false, true))
                    return status;
                SetDecoderStep(kInResourceFork);
            } else {
                if (OSErr status = finish_decoded_file(false, nullptr, 0, finished))
                    return status;
                SetDecoderStep(kBinHexFileComplete);
            }
            break;
        }
        default:
            // What follows a complete file up to the next ":" belongs to no file.
            at = length;
            waiting = true;
            break;
        }
    }
    buffer.Consume(at);
    return mState.decoderState == kBinHexFileComplete ? 0 : 1;
}

void Downloader::decode_hqx_chars(UInt8* buffer, long* length) {
    UInt8 bits = mState.binHexBits;
    UInt32 phase = mState.binHexPhase;
    *length = PackDigits(buffer, buffer, *length, &bits, &phase);
    mState.binHexBits = bits;
    mState.binHexPhase = phase;
}
