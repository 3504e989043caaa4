#include "Application/FileTypes/SystemTypeSource.h"

namespace {

class UnknowingTypeSource : public SystemTypeSource {
public:
    boost::optional<SystemTypeDeclaration> CopyDeclaration(const std::string&) const override {
        return boost::none;
    }
    boost::optional<std::string> PreferredIdentifierForExtension(const std::string&,
                                                                 const std::string&) const override {
        return boost::none;
    }
    boost::optional<std::string> PreferredIdentifierForFileType(OSType, const std::string&) const override {
        return boost::none;
    }
};

std::shared_ptr<const SystemTypeSource>& InstalledSource() {
    static std::shared_ptr<const SystemTypeSource> source = std::make_shared<UnknowingTypeSource>();
    return source;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

const SystemTypeSource& GetSystemTypeSource() {
    return *InstalledSource();
}

void SetSystemTypeSource(std::shared_ptr<const SystemTypeSource> source) {
    InstalledSource() = source ? std::move(source) : std::make_shared<UnknowingTypeSource>();
}

bool IsDynamicTypeIdentifier(const std::string& identifier) {
    return StartsWith(identifier, "dyn.") || StartsWith(identifier, "com.ostrel.Quarn.dyn.");
}
