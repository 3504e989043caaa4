// What the file-type registry's tests share.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/SystemTypeSource.h"

// An empty registry: no system declarations, no layer loaders, nothing cached.
inline void ResetTypeRegistry() {
    // The source and the loaders go first and the reload comes last; in the other order, the
    // reload could fill the registry from them again.
    SetSystemTypeSource(nullptr);
    for (AbstractType::Registry::ELayer layer :
         {AbstractType::Registry::kUserLayer, AbstractType::Registry::kShippedLayer,
          AbstractType::Registry::kInternetConfigLayer})
        AbstractType::Registry::SetLayerLoader(layer, nullptr);
    AbstractType::Registry::Reload();
}

// A small system: a few declarations, and the preferred identifier of a tag among those that
// conform to the asked identifier, else a "dyn." one, as the system answers.
class FakeTypeSource : public SystemTypeSource {
public:
    // Declaring an identifier again replaces its earlier declaration. Extensions or file types
    // left as boost::none never match a lookup.
    void Declare(const std::string& identifier, const std::vector<std::string>& conformsTo,
                 const boost::optional<std::vector<std::string>>& extensions = boost::none,
                 const boost::optional<std::vector<OSType>>& fileTypes = boost::none) {
        SystemTypeDeclaration declaration;
        declaration.mConformsTo = conformsTo;
        declaration.mExtensions = extensions;
        declaration.mFileTypes = fileTypes;
        mDeclarations[identifier] = declaration;
    }

    boost::optional<SystemTypeDeclaration> CopyDeclaration(const std::string& identifier) const override {
        // Lookups that find nothing are counted as well.
        ++mDeclarationsAsked;
        const auto found = mDeclarations.find(identifier);
        if (found == mDeclarations.end())
            return boost::none;
        return found->second;
    }

    // Candidates are tried in the map's order, sorted by identifier and not by order of
    // declaration: if org.b and then org.a declare txt, org.a is returned. Extensions are compared
    // exactly, so TXT does not match txt. The answer is never boost::none.
    boost::optional<std::string>
    PreferredIdentifierForExtension(const std::string& extension,
                                    const std::string& conformingTo) const override {
        // The ask is noted before the search, so it is listed even when the answer is a made-up
        // identifier.
        mExtensionsAsked.emplace_back(extension, conformingTo);
        for (const auto& declaration : mDeclarations) {
            const auto& extensions = declaration.second.mExtensions;
            if (extensions && std::count(extensions->begin(), extensions->end(), extension) &&
                Conforms(declaration.first, conformingTo))
                return declaration.first;
        }
        return "dyn.ext-" + extension;
    }

    // This works like the lookup by extension, but the ask is not recorded. An unmatched code
    // appears in decimal, so code 5 gives dyn.code-5.
    boost::optional<std::string>
    PreferredIdentifierForFileType(OSType code, const std::string& conformingTo) const override {
        for (const auto& declaration : mDeclarations) {
            const auto& codes = declaration.second.mFileTypes;
            if (codes && std::count(codes->begin(), codes->end(), code) &&
                Conforms(declaration.first, conformingTo))
                return declaration.first;
        }
        return "dyn.code-" + std::to_string(code);
    }

    // It is mutable because the lookups that update it are const; a test may set it back to zero
    // between steps.
    mutable int mDeclarationsAsked = 0;
    // The extensions asked for among the types conforming to the identifier.
    std::vector<std::string> ExtensionsAsked(const std::string& conformingTo) const {
        std::vector<std::string> asked;
        for (const auto& ask : mExtensionsAsked) {
            // The identifier must be the very one passed in the lookup; conformance plays no part
            // here.
            if (ask.second == conformingTo)
                asked.push_back(ask.first);
        }
        return asked;
    }

    // Pairs of extension and asked identifier, in the order of asking, with repeats kept.
    mutable std::vector<std::pair<std::string, std::string>> mExtensionsAsked;

private:
    // Walks up the super types depth first. An identifier conforms to itself even when undeclared,
    // while an undeclared one conforms to nothing else. If a lists b and b lists c, a conforms to
    // c even when c is undeclared. Declarations must not form a cycle, since the walk does not
    // remember where it has been.
    bool Conforms(const std::string& identifier, const std::string& other) const {
        if (identifier == other)
            return true;
        const auto found = mDeclarations.find(identifier);
        if (found == mDeclarations.end())
            return false;
        for (const std::string& superType : found->second.mConformsTo) {
            if (Conforms(superType, other))
                return true;
        }
        return false;
    }

    std::map<std::string, SystemTypeDeclaration> mDeclarations;
};
