#include "Application/FileTypes/DefaultUserTypes.h"

#include <boost/make_shared.hpp>

#include "Application/FileTypes/TypeSettings.h"
#include "Application/FileTypes/TypeStore.h"
#include "Utilities/Preferences.h"

namespace {

TypeSetting<bool> UserValue(bool value) {
    return TypeSetting<bool>(kLevelUser, value);
}

TypeSetting<Utilities::LazyApplicationRef> UserValue(const Utilities::LazyApplicationRef& application) {
    return TypeSetting<Utilities::LazyApplicationRef>(kLevelUser, application);
}

TypeEntrySettings Archive(bool decode) {
    TypeEntrySettings settings;
    settings.mCanAutoDecode = UserValue(true);
    settings.mAutoDecode = UserValue(decode);
    return settings;
}

TypeEntrySettings ArchiveWithExtension(bool decode, bool appendExtension) {
    TypeEntrySettings settings = Archive(decode);
    settings.mAppendOutgoingExtension = UserValue(appendExtension);
    return settings;
}

void Put(AbstractType::TypeMap& layer, const std::string& identifier, const TypeEntrySettings& settings) {
    layer.erase(identifier);
    layer.emplace(identifier,
                  AbstractType(boost::make_shared<AbstractType::Impl>(kLevelUser, identifier, settings)));
}

} // namespace

void AddBuiltInUserTypes(AbstractType::TypeMap& layer) {
    const Utilities::LazyApplicationRef textOpener(LegacyTextApplication.Get());
    const Utilities::LazyApplicationRef dataOpener(LegacyDataApplication.Get());
    const Utilities::LazyApplicationRef textEditor(LegacyTextEditorSignature.Get(), boost::none,
                                                   LegacyTextEditorName.Get());
    const Utilities::LazyApplicationRef imageEditor(LegacyImageEditorSignature.Get(), boost::none,
                                                    LegacyImageEditorName.Get());
    const LegacyDecodeFlags decode = LegacyDecodeOptions();

    TypeEntrySettings text;
    text.mAppendOutgoingExtension = UserValue(LegacyAppendTextExtension.Get());
    text.mApplication = UserValue(textOpener);
    text.mEditor = UserValue(textEditor);
    Put(layer, "public.text", text);

    TypeEntrySettings image;
    image.mEditor = UserValue(imageEditor);
    Put(layer, "public.image", image);

    TypeEntrySettings data;
    data.mAppendOutgoingExtension = UserValue(LegacyAppendDataExtension.Get());
    data.mApplication = UserValue(dataOpener);
    Put(layer, "public.data", data);

    Put(layer, "com.apple.binhex-archive",
        ArchiveWithExtension(decode.mBinHex, LegacyAppendBinHexExtension.Get()));
    Put(layer, "com.apple.macbinary-archive",
        ArchiveWithExtension(decode.mMacBinary, LegacyAppendMacBinaryExtension.Get()));
    Put(layer, "com.ostrel.machost", Archive(decode.mMacHost));
    Put(layer, "com.ostrel.applesingle", Archive(decode.mAppleSingle));
    Put(layer, "com.stuffit.archive.sitx", Archive(decode.mStuffIt));
    Put(layer, "com.stuffit.archive.sit", Archive(decode.mStuffIt));
    Put(layer, "com.allume.stuffit-archive", Archive(decode.mStuffIt));
}

void InstallBuiltInUserTypes() {
    SetDefaultUserTypes(AddBuiltInUserTypes);
}
