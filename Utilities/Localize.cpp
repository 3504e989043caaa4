#include "Utilities/Localize.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>

#include <boost/lexical_cast.hpp>

#include "Platform/ApplicationBundle.h"
#include "Utilities/CFHolders.h"
#include "Utilities/utility.h"

namespace {

// What the bundle returns for a key it has no translation of; never shown.
// A plain constant: preferences look up their localized defaults during static initialisation.
constexpr const char kNotFound[] = "Not localized (E6DDBA61-0EB0-414E-B52A-2116824781D7)";

boost::optional<std::string> LookIn(const Platform::Bundle& bundle, const std::string& table,
                                    const std::string& key) {
    if (!IsValidUTF8(key.data(), key.size()))
        return boost::none;
    static const std::string notFound(kNotFound);
    std::string found = bundle.LocalizedString(key, notFound, table);
    if (found == notFound)
        return boost::none;
    return found;
}

boost::optional<std::string> Look(const std::string& table, const std::string& key) {
    return LookIn(*Platform::Bundle::Main(), table, key);
}

// Localize's answers, kept with the main bundle they came from: a bundle's languages and tables
// never change while it lives, and another main bundle (other languages, a test's own) starts the
// memo afresh. The pane asks for the same few texts for every file of a walk. Bounded, so that keys
// made at run time cannot grow it without end.
struct LocalizeMemo {
    using Answers = std::map<std::string, std::string, std::less<>>;
    // The entry last found for a key, by the key's address: call sites pass their literals, so
    // that most look-ups end with one comparison of the text.
    struct Recent {
        const char* address = nullptr;
        const Answers::value_type* entry = nullptr;
    };
    static constexpr size_t kRecent = 64;

    std::mutex mutex;
    std::shared_ptr<const Platform::Bundle> bundle;
    Answers answers;
    std::array<Recent, kRecent> recent;

    Recent& RecentOf(const char* key) { return recent[(reinterpret_cast<uintptr_t>(key) >> 3) % kRecent]; }
    void Forget() {
        answers.clear();
        recent.fill(Recent());
    }
};
constexpr size_t kLocalizeMemoLimit = 2048;

// Never destroyed: exit handlers and static initialisers localize too.
LocalizeMemo& TheLocalizeMemo() {
    static LocalizeMemo* memo = new LocalizeMemo;
    return *memo;
}

} // namespace

boost::optional<std::string> TryLocalizeString(const std::string& key) {
    return Look(std::string(), key);
}

boost::optional<std::string> TryLocalizeStringFromTable(const std::string& table, const std::string& key) {
    return Look(table, key);
}

std::string LocalizeString(const std::string& key) {
    auto found = TryLocalizeString(key);
    return found ? *found : key;
}

std::string Localize(const char* key, const char*) {
    const std::shared_ptr<const Platform::Bundle> bundle = Platform::Bundle::Main();
    LocalizeMemo& memo = TheLocalizeMemo();
    const std::string_view wanted(key);
    {
        std::lock_guard<std::mutex> lock(memo.mutex);
        if (memo.bundle == bundle) {
            LocalizeMemo::Recent& recent = memo.RecentOf(key);
            // The same address may hold another text by now: the text decides.
            if (recent.address == key && recent.entry->first == wanted)
                return recent.entry->second;
            const auto known = memo.answers.find(wanted);
            if (known != memo.answers.end()) {
                recent = {key, &*known};
                return known->second;
            }
        }
    }
    const std::string keyText(wanted);
    const boost::optional<std::string> found = LookIn(*bundle, std::string(), keyText);
    const std::string& answer = found ? *found : keyText;
    std::lock_guard<std::mutex> lock(memo.mutex);
    if (memo.bundle != bundle) {
        memo.Forget();
        memo.bundle = bundle;
    }
    if (memo.answers.size() < kLocalizeMemoLimit)
        memo.RecentOf(key) = {key, &*memo.answers.emplace(keyText, answer).first};
    return answer;
}

std::string Unlocalized(const char* key, const char*) {
    return key;
}

std::string CFStringToStdString(CFStringRef string) {
    std::ostringstream out;
    out << string;
    if (!out)
        throw boost::bad_lexical_cast();
    return out.str();
}

namespace Detail {

boost::format LocalizedFormatFed(boost::format formatter, const std::string& key,
                                 const std::function<void(boost::format&)>& feedFirst) {
    feedFirst(formatter);
    int n = 2;
    std::string text;
    for (;;) {
        try {
            text = formatter.str();
            break;
        } catch (const boost::io::too_few_args&) {
            formatter % ("%" + std::to_string(n) + "%");
            ++n;
        }
    }
    if (auto translation = TryLocalizeString(text)) {
        boost::format result(*translation);
        if (n > 2)
            result % "";
        return result;
    }
    boost::format result(LocalizeString(key));
    feedFirst(result);
    return result;
}

} // namespace Detail

std::string Format1(const char* key, const char* comment, const std::string& first) {
    return (LocalizedFormat(Localize(key, comment), first)).str();
}

std::string Format2(const char* key, const char* comment, const std::string& first,
                    const std::string& second) {
    return (LocalizedFormat(Localize(key, comment), first) % second).str();
}
