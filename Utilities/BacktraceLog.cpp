/*
 * Records call stacks as bare return addresses and later writes them, with names and the list of
 * loaded images, to a trace file of their own. AddCurrentBacktrace stores a stack under a mutex on
 * whichever thread calls it; FlushWithMessage takes the stored stacks and hands them to
 * Impl::Write, normally on a shared operation queue. Write first updates the process-wide image
 * list, then names each address with dladdr and swaps the image name for an identifier from that
 * list. Queued writes hold a raw Impl pointer, so the destructor waits for the queue.
 */
#include "Utilities/BacktraceLog.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <deque>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <map>
#include <pwd.h>
#include <regex>
#include <set>
#include <unistd.h>
#include <vector>

#include "Platform/ApplicationBundle.h"
#include "Platform/OperationQueue.h"
#include "Platform/UTF8.h"

namespace {

// Deeper stacks keep their innermost frames.
constexpr int kMaximumFrames = 128;

// Holds addresses only. Names are looked up when the trace is written, so an image unloaded in
// between can no longer be named.
struct RecordedStack {
    std::vector<void*> frames; // return addresses, innermost first
    std::chrono::system_clock::time_point time;
};

// One loaded image as the trace file lists it.
struct ImageRecord {
    uintptr_t header = 0;   // the ELF header's load address
    intptr_t slide = 0;     // dlpi_addr
    std::string loaderName; // dlpi_name; with header and slide it tells the image apart
    // Resolve fills the fields below and sets this last. A record whose dladdr call failed stays
    // unset and is tried again at the next update.
    bool resolved = false;
    uintptr_t start = 0;
    uintptr_t end = 0; // last address of the executable segment
    std::string identifier;
    std::string version;
    std::string uuid; // the GNU build id in hex; empty when the image has none
    std::string path;
    bool own = false; // inside the application bundle
};

// What the dynamic loader reports of an image, copied while its lock is held.
struct LoadedImage {
    uintptr_t header = 0;
    intptr_t slide = 0;
    std::string loaderName;
    uintptr_t end = 0;
    std::string buildID;
};

// Process-wide and touched only on the backtrace queue. The caches belong with the image list:
// each image is resolved once per process, so what resolving it taught must outlive any one log.
struct ImageState {
    std::vector<ImageRecord> images;
    std::map<std::string, std::shared_ptr<const Platform::Bundle>> bundleCache; // by executable path
    std::map<std::string, std::set<std::string>> bundleIDCache;                 // by file name
    size_t maxBundleIDLength = 0;
};

// The state is never deleted, so a trace still being written during process exit finds it intact.
// It has no lock of its own.
ImageState& Images() {
    static ImageState* state = new ImageState;
    return *state;
}

// Goes to the shared application log, not to the trace file being written.
void LogError(const std::string& text) {
    QUARN_LOG(Platform::Log::Shared(), false, Platform::LogFlag::Error, text);
}

std::string LastComponent(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links to the real file. A name that realpath cannot resolve, such as that of
// the kernel's vDSO, which has no file, comes back unchanged.
std::string ResolvedPath(const std::string& path) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        std::string result = resolved;
        std::free(resolved);
        return result;
    }
    return path;
}

std::string ProcessName() {
    return LastComponent(Platform::Bundle::ProcessExecutablePath());
}

// The report puts versions between parentheses, so a version must not bring its own: "2 (beta)"
// becomes "2 [beta]".
std::string ReplaceParentheses(std::string text) {
    std::replace(text.begin(), text.end(), '(', '[');
    std::replace(text.begin(), text.end(), ')', ']');
    return text;
}

// Printable ASCII stays; a backslash is doubled; every other character is \uxxxx of its UTF-16
// units, so the text reads back without loss and stays on one line.
std::string NonLossyASCII(const std::string& text) {
    std::string out;
    char escape[16]; // room for any unsigned value, though only 16-bit units come
    const auto unit = [&](unsigned value) {
        std::snprintf(escape, sizeof escape, "\\u%04x", value);
        out += escape;
    };
    // Progress depends on the decoder giving every character, malformed bytes included, a length
    // of at least one.
    for (size_t i = 0; i < text.size();) {
        const Platform::UTF8Character character = Platform::NextUTF8Character(
            reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i);
        i += character.length;
        const char32_t c = character.codePoint;
        if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out += char(c);
        else if (c < 0x10000)
            unit(unsigned(c));
        else {
            unit(0xD800 + ((unsigned(c) - 0x10000) >> 10));
            unit(0xDC00 + ((unsigned(c) - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// Pads with spaces or cuts to a number of characters.
std::string Fit(const std::string& text, size_t width) {
    // i counts bytes and count counts characters, so the cut never splits a multi-byte character.
    // Width 5 turns "abc" into "abc" plus two spaces, and "abcdef" into "abcde".
    size_t i = 0, count = 0;
    while (i < text.size() && count < width) {
        i += Platform::NextUTF8Character(reinterpret_cast<const unsigned char*>(text.data()) + i,
                                         text.size() - i)
                 .length;
        ++count;
    }
    return text.substr(0, i) + std::string(width - count, ' ');
}

std::string DateText(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    // The broken-down time is UTC, which is what makes the fixed +0000 in the format correct.
    // Fractions of a second are not shown.
    std::tm fields{};
    gmtime_r(&t, &fields);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &fields);
    return text;
}

std::string Hex(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

// The NT_GNU_BUILD_ID note of a note segment, in hex.
std::string BuildID(const unsigned char* notes, size_t size, size_t segmentAlignment) {
    // Everything but 8 counts as 4, so a segment alignment of 0 or 1 neither divides by zero below
    // nor packs the notes too tightly.
    const size_t alignment = segmentAlignment == 8 ? 8 : 4;
    const auto rounded = [alignment](size_t n) { return (n + alignment - 1) / alignment * alignment; };
    size_t at = 0;
    while (at + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) note;
        // Copied out because the note bytes need not be aligned for direct access as a header.
        std::memcpy(&note, notes + at, sizeof note);
        const size_t name = at + sizeof note;
        // With alignment 4, a 12-byte header at offset 0, a name of 4 bytes and a 20-byte id, the
        // name starts at 12, the id at 16 and the next note at 36.
        const size_t desc = name + rounded(note.n_namesz);
        // The sizes come from the image itself. The first test must come first: it keeps size -
        // desc from wrapping around in the second.
        if (desc > size || note.n_descsz > size - desc)
            break;
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes + name, "GNU", 4) == 0)
            return Hex(notes + desc, note.n_descsz);
        at = desc + rounded(note.n_descsz);
    }
    return std::string();
}

// Callback of dl_iterate_phdr, run once per image; returning 0 asks for the next one. It copies
// whatever is needed, since the loader's data may change once the lock is released.
int CollectImage(dl_phdr_info* info, size_t, void* data) {
    auto& images = *static_cast<std::vector<LoadedImage>*>(data);
    try {
        LoadedImage image;
        image.slide = intptr_t(info->dlpi_addr);
        // The main program is reported with an empty name; Resolve puts the executable's path in
        // its place.
        image.loaderName = info->dlpi_name ? info->dlpi_name : "";
        bool haveHeader = false;
        uintptr_t lowest = UINTPTR_MAX;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& segment = info->dlpi_phdr[i];
            const uintptr_t address = info->dlpi_addr + segment.p_vaddr;
            if (segment.p_type == PT_LOAD) {
                // The ELF header is at file offset 0, so the segment that maps offset 0 begins
                // with it.
                if (segment.p_offset == 0 && !haveHeader) {
                    image.header = address;
                    haveHeader = true;
                }
                // Taking the file offset off a segment's address leads back to where offset 0
                // would lie. A segment from offset 0x1000 at 0x401000 gives 0x400000, used below
                // if no segment maps offset 0 itself.
                lowest = std::min<uintptr_t>(lowest, address - segment.p_offset);
                if ((segment.p_flags & PF_X) && segment.p_memsz > 0)
                    image.end = std::max<uintptr_t>(image.end, address + segment.p_memsz - 1);
            } else if (segment.p_type == PT_NOTE && image.buildID.empty()) {
                image.buildID = BuildID(reinterpret_cast<const unsigned char*>(address), segment.p_memsz,
                                        segment.p_align);
            }
        }
        if (!haveHeader)
            image.header = lowest == UINTPTR_MAX ? info->dlpi_addr : lowest;
        // Without an executable segment end is still 0. Raising it to the header keeps start <=
        // end, and the range then covers a single address.
        if (image.end < image.header)
            image.end = image.header;
        images.push_back(std::move(image));
        return 0;
    } catch (...) {
        return 1; // nothing may unwind through the loader while it holds its lock
    }
}

std::vector<LoadedImage> LoadedImages() {
    std::vector<LoadedImage> images;
    // Room made beforehand means fewer reallocations inside the callback while the loader's lock
    // is held.
    images.reserve(64);
    dl_iterate_phdr(CollectImage, &images);
    return images;
}

// An image unloaded and loaded again under the same name at the same address counts as the same
// one, so its resolved record is kept.
bool SameImage(const ImageRecord& record, const LoadedImage& image) {
    return record.header == image.header && record.slide == image.slide &&
           record.loaderName == image.loaderName;
}

// The version text of an image: "short version - build" of its bundle. ELF images carry no
// source version, so without a bundle build number the build is "???".
std::string VersionText(const Platform::Bundle* bundle) {
    boost::optional<std::string> shortVersion, build;
    if (bundle) {
        shortVersion = bundle->InfoString("CFBundleShortVersionString");
        build = bundle->InfoString("CFBundleVersion");
    }
    if (shortVersion && shortVersion->empty())
        shortVersion = boost::none;
    const std::string buildText = build && !build->empty() ? *build : "???";
    return ReplaceParentheses(shortVersion ? *shortVersion + " - " + buildText : buildText);
}

// On Linux the only bundle is the main one, and its one image is the running program.
void Resolve(ImageRecord& record, const LoadedImage& image, const std::string& bundlePathSlash,
             ImageState& state) {
    // Only the success of this call matters; the results in info are not read. On failure the
    // record keeps resolved false and the caches are left alone.
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(record.header), &info)) {
        char text[80];
        std::snprintf(text, sizeof text, "dladdr() failed for image at %p",
                      reinterpret_cast<void*>(record.header));
        LogError(text);
        return;
    }
    const std::string path =
        image.loaderName.empty() ? Platform::Bundle::ProcessExecutablePath() : ResolvedPath(image.loaderName);
    const std::string fileName = LastComponent(path);

    // The lookup is done twice. A first miss enters the main bundle under the executable's path,
    // and the second lookup then succeeds for the executable only. Libraries still find nothing
    // and are named after their files.
    auto found = state.bundleCache.find(path);
    const bool fromFirstLookUp = found != state.bundleCache.end();
    if (!fromFirstLookUp) {
        state.bundleCache[Platform::Bundle::ProcessExecutablePath()] = Platform::Bundle::Main();
        found = state.bundleCache.find(path);
    }
    std::shared_ptr<const Platform::Bundle> bundle =
        found != state.bundleCache.end() ? found->second : nullptr;

    if (bundle) {
        const std::string bundleID = bundle->Identifier();
        // A bundle without identifier is named like an image without bundle.
        record.identifier = bundleID.empty() ? fileName : bundleID;
        state.bundleCache[path] = bundle;
        // Only images with a bundle widen the name column, so long library names do not stretch
        // it.
        state.maxBundleIDLength = std::max(state.maxBundleIDLength, record.identifier.size());
        if (!fromFirstLookUp && !bundleID.empty())
            state.bundleIDCache[fileName].insert(bundleID);
    } else {
        record.identifier = fileName;
    }
    // The prefix ends in a slash, so a bundle at /opt/App does not claim /opt/App2/lib.so.
    record.own = path.compare(0, bundlePathSlash.size(), bundlePathSlash) == 0;
    record.version = VersionText(bundle.get());
    record.start = record.header;
    record.end = image.end;
    record.uuid = image.buildID;
    record.path = path;
    record.resolved = true;
}

// Brings the image list up to date with what is loaded now: records of images gone are dropped,
// new images are added at the end, and every record not yet resolved is resolved.
void UpdateImages(ImageState& state, const std::string& bundlePathSlash) {
    // Taken once, so that dropping, adding and resolving below all work from the same picture. A
    // library loaded after this call waits for the next update.
    const std::vector<LoadedImage> loaded = LoadedImages();
    auto& images = state.images;
    // Dropping comes before adding: a stale record could otherwise cover the same addresses as an
    // image loaded there since, and RewriteImageName would take the first match.
    images.erase(std::remove_if(images.begin(), images.end(),
                                [&](const ImageRecord& record) {
                                    return std::none_of(
                                        loaded.begin(), loaded.end(),
                                        [&](const LoadedImage& image) { return SameImage(record, image); });
                                }),
                 images.end());
    for (auto& image : loaded) {
        if (std::none_of(images.begin(), images.end(),
                         [&](const ImageRecord& record) { return SameImage(record, image); })) {
            ImageRecord record;
            record.header = image.header;
            record.slide = image.slide;
            record.loaderName = image.loaderName;
            images.push_back(std::move(record));
        }
    }
    for (auto& record : images) {
        if (record.resolved)
            continue;
        for (auto& image : loaded)
            if (SameImage(record, image))
                Resolve(record, image, bundlePathSlash, state);
    }
    // The running program is listed first among the binary images. The scan starts at 1 because an
    // executable already at 0 needs no move, and the record it displaces takes its old place.
    const std::string executable = Platform::Bundle::ProcessExecutablePath();
    for (size_t i = 1; i < images.size(); ++i) {
        if (images[i].resolved && images[i].path == executable) {
            std::swap(images[0], images[i]);
            break;
        }
    }
}

// Names that are not mangled C++, such as plain C functions, make the demangler report an error
// and are returned as they are. Its result comes from malloc and must be freed.
std::string Demangled(const char* symbol) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    if (status != 0 || !demangled)
        return symbol;
    std::string result = demangled;
    std::free(demangled);
    return result;
}

// "<frame>   <image>   0x<address> <symbol> + <offset>", the layout the image-name rewrite reads.
std::string FrameLine(size_t index, void* address) {
    // The lookup uses value - 1 to stay inside the calling function, but the offsets are taken
    // from value itself. A return address 0x401050 in a function at 0x401000 prints as "+ 80", in
    // decimal.
    const auto value = reinterpret_cast<uintptr_t>(address);
    std::string image = "???";
    std::string symbol = "???";
    Dl_info info;
    // A return address may lie just past the end of its function (a call that never returns).
    if (value > 0 && dladdr(reinterpret_cast<void*>(value - 1), &info)) {
        // The image and symbol are filled in separately. In a stripped library the image is known
        // but the symbol is not, and the offset is then counted from the image's base.
        if (info.dli_fname && *info.dli_fname)
            image = LastComponent(info.dli_fname);
        if (info.dli_sname && info.dli_saddr)
            symbol = Demangled(info.dli_sname) + " + " +
                     std::to_string(value - reinterpret_cast<uintptr_t>(info.dli_saddr));
        else
            symbol = image + " + " + std::to_string(value - reinterpret_cast<uintptr_t>(info.dli_fbase));
    }
    // The address is printed with 16 hex digits because RewriteImageName parses it back out of
    // this text. A change of layout here needs the same change in ImageNamePattern.
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "%-4zu%-35s 0x%016" PRIxPTR " ", index, image.c_str(), value);
    return prefix + symbol;
}

const std::regex& ImageNamePattern() {
    // Group 1 is the name with its padding, group 2 the name without it, which may contain spaces,
    // and group 3 the address digits. The padding belongs to the part replaced, so columns stay
    // aligned.
    static const std::regex* pattern =
        new std::regex(R"(\s*\d+\s+(((?:\S+\s+)*(?:\S+))\s*)\s0x([0-9a-fA-F]+)\s+)");
    return *pattern;
}

// Puts the image's identifier in place of its file name, all names cut or padded to one width.
std::string RewriteImageName(const std::string& line, const ImageState& state) {
    std::smatch match;
    // match_continuous ties the match to the start of the line. A line that does not fit is logged
    // and kept as it is, so no frame is lost.
    if (!std::regex_search(line, match, ImageNamePattern(), std::regex_constants::match_continuous)) {
        LogError("Image name rewriting RE failed to match \u201c" + line + "\u201d");
        return line;
    }
    const std::string imageName = match[2];
    const uintptr_t address = std::strtoull(match[3].str().c_str(), nullptr, 16);
    boost::optional<std::string> newName;
    auto ids = state.bundleIDCache.find(imageName);
    // The file name decides only if it stands for exactly one identifier. With none or several,
    // the address decides by the resolved range it falls in, both ends included.
    if (ids != state.bundleIDCache.end() && ids->second.size() == 1) {
        newName = *ids->second.begin();
    } else {
        for (auto& record : state.images) {
            if (record.resolved && record.start <= address && address <= record.end) {
                newName = record.identifier;
                break;
            }
        }
    }
    if (!newName) {
        LogError("Image name rewriting failed to find image name for \u201c" + imageName + "\u201d");
        return line;
    }
    // With a longest bundle identifier of 10 characters, "libstdc++.so.6" is cut to "libstdc++."
    // and shorter names are padded. Text before the name and from the address on is kept.
    return line.substr(0, size_t(match.position(1))) + Fit(*newName, state.maxBundleIDLength) +
           line.substr(size_t(match.position(1) + match.length(1)));
}

const char* CodeType() {
#if defined(__aarch64__)
    return "ARM-64";
#else
    return "X86-64";
#endif
}

} // namespace

// ---------------------------------------------------------------------------------------------
// QuarnLogFileManager

QuarnLogFileManager::QuarnLogFileManager(std::string suffix, std::string extension)
    : QuarnLogFileManager(DefaultLogsDirectory(), std::move(suffix), std::move(extension)) {}

// An empty extension falls back to "log". The extension matters only with a suffix, since without
// one NewLogFileName returns the base class's name untouched.
QuarnLogFileManager::QuarnLogFileManager(std::string logsDirectory, std::string suffix, std::string extension)
    : Platform::LogFileManager(std::move(logsDirectory)), mSuffix(std::move(suffix)),
      mExtension(extension.empty() ? std::string("log") : std::move(extension)) {}

std::string QuarnLogFileManager::DefaultLogsDirectory() {
    std::string dataHome;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG rules demand. With HOME set to /home/u the
    // result is /home/u/.local/share/quarn/Logs; without HOME the password database supplies the
    // home directory.
    if (xdg && xdg[0] == '/') {
        dataHome = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* entry = getpwuid(getuid());
            home = entry ? entry->pw_dir : "";
        }
        dataHome = std::string(home) + "/.local/share";
    }
    return dataHome + "/quarn/Logs";
}

// Puts the suffix between the base name and the extension: with "trace" and "txt", a base name
// "x.log" becomes "x trace.txt". IsLogFile undoes these steps, so the two must change together.
std::string QuarnLogFileManager::NewLogFileName() {
    std::string name = Platform::LogFileManager::NewLogFileName();
    if (mSuffix.empty())
        return name;
    auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name + " " + mSuffix + "." + mExtension;
}

// Turns "x trace.txt" back into "x.log" and lets the base class judge that. The extension is
// dropped without being compared, so "x trace.log" gets the same answer.
bool QuarnLogFileManager::IsLogFile(const std::string& fileName) {
    if (mSuffix.empty())
        return Platform::LogFileManager::IsLogFile(fileName);
    std::string name = fileName;
    auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    const std::string ending = " " + mSuffix;
    if (name.size() < ending.size() ||
        name.compare(name.size() - ending.size(), std::string::npos, ending) != 0)
        return false;
    name.erase(name.size() - ending.size());
    return Platform::LogFileManager::IsLogFile(name + ".log");
}

std::string QuarnLogFileManager::ApplicationName() {
    // Looked up once even with several threads calling; afterwards the name never changes and is
    // read without a lock.
    std::call_once(mApplicationNameOnce, [this] {
        boost::optional<std::string> name = Platform::Bundle::Main()->InfoString("CFBundleName");
        mApplicationName = name && !name->empty() ? *name : ProcessName();
    });
    return mApplicationName;
}

// ---------------------------------------------------------------------------------------------
// BacktraceLog

struct BacktraceLog::Impl {
    // Not owned. It serves as the formatter of each trace's logger.
    BacktraceLog* owner;
    std::shared_ptr<QuarnLogFileManager> manager;
    std::mutex mutex;                 // guards stacks
    std::deque<RecordedStack> stacks; // oldest first

    void Write(const std::deque<RecordedStack>& taken, const std::string& message,
               const std::string& explanation, const std::string& bundlePathSlash);
};

namespace {

// Trace files still being written when the process exits are finished before it tears down: the
// writer uses process-wide objects that exit would destroy under it.
void FinishPendingTraceFiles() {
    BacktraceLog::Queue().WaitUntilAllOperationsAreFinished();
}

} // namespace

// Trace files get the suffix "trace" and the extension "txt", which tell them apart from other
// logs in the same default folder.
std::unique_ptr<BacktraceLog> BacktraceLog::CreateDefault() {
    // Runs once per process, however many logs are made. Queue() comes before atexit on purpose:
    // exit undoes things in reverse order, so static objects set up while making the queue are
    // still alive when the handler waits on it.
    static const bool finishAtExit = (Queue(), std::atexit(FinishPendingTraceFiles), true);
    (void)finishAtExit;
    auto manager = std::make_shared<QuarnLogFileManager>("trace", "txt");
    manager->SetMaximumNumberOfLogFiles(kMaximumTraceFiles);
    manager->SetMaximumTotalSizeOfLogFiles(kMaximumTraceFilesSize);
    return std::make_unique<BacktraceLog>(std::move(manager));
}

BacktraceLog::BacktraceLog(std::shared_ptr<QuarnLogFileManager> manager) : mImpl(std::make_unique<Impl>()) {
    mImpl->owner = this;
    mImpl->manager = std::move(manager);
}

// Queued operations hold a plain pointer to mImpl, which is destroyed right after this body. The
// wait covers the whole shared queue, including the writes of other logs.
BacktraceLog::~BacktraceLog() {
    Queue().WaitUntilAllOperationsAreFinished();
}

// One queue serves every BacktraceLog. It is never deleted, so the exit handler and late
// destructors can still wait on it.
Platform::OperationQueue& BacktraceLog::Queue() {
    static Platform::OperationQueue* queue = new Platform::OperationQueue("quarn.backtrace");
    return *queue;
}

const std::shared_ptr<QuarnLogFileManager>& BacktraceLog::LogFileManager() const {
    return mImpl->manager;
}

// Callable from any thread. The stack is captured before the lock is taken, and its innermost
// frame is this function itself. No names are looked up here.
void BacktraceLog::AddCurrentBacktrace() {
    void* frames[kMaximumFrames];
    const int count = backtrace(frames, kMaximumFrames);
    RecordedStack stack{std::vector<void*>(frames, frames + std::max(count, 0)), {}};
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    stack.time = std::chrono::system_clock::now(); // under the lock: the record is in time order
    // Throws that are caught and never logged would otherwise pile up until the next trace file.
    if (mImpl->stacks.size() >= kMaximumRecordedStacks)
        mImpl->stacks.pop_front();
    mImpl->stacks.push_back(std::move(stack));
}

// Each recorded stack goes into one trace file only, since taking them empties the record. A file
// is written even if no stack was recorded.
void BacktraceLog::FlushWithMessage(const std::string& message,
                                    const boost::optional<std::string>& explanation, bool wait) {
    std::deque<RecordedStack> taken;
    {
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        // The swap keeps the lock short; threads recording stacks do not wait for the file to be
        // written.
        taken.swap(mImpl->stacks);
    }
    const std::string explanationText = explanation ? *explanation : "<none>";
    const std::string bundlePathSlash = Platform::Bundle::Main()->Path() + "/";

    Platform::OperationQueue& queue = Queue();
    // On the queue itself, waiting would mean waiting for the very operation that is running, so
    // the trace is written directly.
    if (wait && queue.IsCurrent()) {
        mImpl->Write(taken, message, explanationText, bundlePathSlash);
        return;
    }
    Impl* impl = mImpl.get();
    // Everything but impl is captured by value, so the caller may return before the trace is
    // written.
    queue.AddOperation([impl, taken = std::move(taken), message, explanationText, bundlePathSlash] {
        impl->Write(taken, message, explanationText, bundlePathSlash);
    });
    if (wait)
        queue.WaitUntilAllOperationsAreFinished();
}

// Passes the text alone, with no time or level in front, so the trace file holds exactly the lines
// that Write composes.
boost::optional<std::string> BacktraceLog::FormatLogMessage(const Platform::LogMessage& message) {
    return message.text;
}

void BacktraceLog::Impl::Write(const std::deque<RecordedStack>& taken, const std::string& message,
                               const std::string& explanation, const std::string& bundlePathSlash) {
    // No exception may leave the queue's operation or reach a caller of FlushWithMessage. On
    // failure the stacks are lost, since they have already left the record.
    try {
        ImageState& state = Images();
        // Has to come before any frame is written: RewriteImageName takes its identifiers, address
        // ranges and column width from this state.
        UpdateImages(state, bundlePathSlash);

        auto logger = std::make_shared<Platform::FileLogger>(manager);
        logger->SetDoNotReuseLogFiles(true);
        logger->SetMaximumFileSize(0);
        logger->SetRollingFrequency(0);
        // The log outlives its queued writes (its destructor waits for them).
        logger->SetFormatter(
            std::shared_ptr<Platform::LogFormatter>(std::shared_ptr<Platform::LogFormatter>(), owner));
        Platform::Log file;
        file.AddLogger(logger);
        // Made before any line, so that a folder that cannot take it stops the writing here.
        logger->CurrentLogFilePath();
        const auto write = [&file](std::string line) {
            QUARN_LOG(file, false, Platform::LogFlag::Error, std::move(line));
        };

        auto bundle = Platform::Bundle::Main();
        const std::string processName = ProcessName();
        const std::string pid = std::to_string(getpid());
        write("Process:               " + processName + " [" + pid + "]");
        write("Identifier:            " + bundle->Identifier());
        write("Version:               " +
              ReplaceParentheses(bundle->InfoString("CFBundleShortVersionString").value_or("")) + " (" +
              ReplaceParentheses(bundle->InfoString("CFBundleVersion").value_or("")) + ")");
        write(std::string("Code Type:             ") + CodeType());
        write("Responsible:           " + processName + " [" + pid + "]");
        write(" ");
        write("Message:               " + NonLossyASCII(message));
        write("Explanation:           " + NonLossyASCII(explanation));
        write(" ");
        // Stack 0 is the oldest. Within a stack, frame 0 is the innermost.
        for (size_t s = 0; s < taken.size(); ++s) {
            write("Stack " + std::to_string(s) + ":: Recorded at " + DateText(taken[s].time));
            for (size_t f = 0; f < taken[s].frames.size(); ++f)
                write(RewriteImageName(FrameLine(f, taken[s].frames[f]), state));
            write(" ");
        }
        write(" ");
        write("Binary Images:");
        for (auto& record : state.images) {
            char range[64];
            // 18 columns hold "0x" and 16 hex digits, so ranges line up whatever the address. A
            // plus sign after the range marks images from inside the application bundle.
            std::snprintf(range, sizeof range, "%18p - %18p ", reinterpret_cast<void*>(record.start),
                          reinterpret_cast<void*>(record.end));
            write(range + std::string(record.own ? "+" : " ") + record.identifier + " (" + record.version +
                  ") <" + record.uuid + "> " + record.path);
        }
        // Lines still pending must be on disk before the file's size is judged by the pruning
        // below.
        file.Flush();

        logger->SetDoNotReuseLogFiles(false);
        const std::string path = logger->CurrentLogFilePath();
        // Only now is its size known.
        manager->PruneLogFiles(path);
        LogError("Stack trace recording to \u201c" + path + "\u201d\nInitiated by: " + message + " (" +
                 explanation + ")");
    } catch (...) {
        // Logging can throw as well, for instance when memory has run out, and that must not
        // escape either.
        try {
            LogError("Stack trace recording failed due to an unknown error");
        } catch (...) {
        }
    }
}
