// What the file-type registry's tests share.
#pragma once

#include "Application/AbstractType.h"
#include "Application/SystemTypeSource.h"

// An empty registry: no system declarations, no layer loaders, nothing cached.
inline void ResetTypeRegistry() {
    SetSystemTypeSource(nullptr);
    for (AbstractType::Registry::ELayer layer :
         {AbstractType::Registry::kUserLayer, AbstractType::Registry::kShippedLayer,
          AbstractType::Registry::kInternetConfigLayer})
        AbstractType::Registry::SetLayerLoader(layer, nullptr);
    AbstractType::Registry::Reload();
}
