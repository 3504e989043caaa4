// System functions and constants bound by the identifier of the bundle that exports them and the
// symbol's name, on first use, so that the program starts and runs where a symbol is absent. Each
// source file that needs one keeps an object at namespace scope; building it never touches the
// bundle. Main thread only; neither template locks.
#pragma once

#include <string>
#include <utility>

#include <boost/current_function.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>

#include "Platform/CoreFoundation.h"
#include "Platform/LateBinding.h"

namespace Utilities {

namespace detail {

// Fails the assertion "dataPtr" for a data symbol that was not found.
[[noreturn]] void AssertBundleDataFound(const char* function);

// The function named by that assertion: the conversion's own signature, except for the constant
// strings, whose text reports have always carried.
template <typename T> const char* BundleDataConversionSignature(const char* current) {
    return current;
}
template <> const char* BundleDataConversionSignature<const __CFString*>(const char*);

} // namespace detail

template <typename Sig> class BundleFunction;

// A system function of signature R(Args...). Until the look-up the held callable is a loader
// stub that refers back to this object, so the object is never copied or moved. After the
// look-up it holds the function, or nothing: then every call throws boost::bad_function_call.
template <typename R, typename... Args> class BundleFunction<R(Args...)> : boost::noncopyable {
public:
    BundleFunction(const std::string& bundleIdentifier, const std::string& symbolName)
        : mFunction(LoaderStub{this, bundleIdentifier, symbolName}), mBundleIdentifier(bundleIdentifier),
          mSymbolName(symbolName), mLoaded(false) {}

    R operator()(Args... args) { return mFunction(std::forward<Args>(args)...); }

    // Looks the function up unless that has been done, whatever it found.
    void Load(const std::string& bundleIdentifier, const std::string& symbolName) {
        if (mLoaded)
            return;
        const auto function = reinterpret_cast<R (*)(Args...)>(
            Platform::LookUpBundleSymbol(bundleIdentifier, symbolName, Platform::SymbolKind::function));
        // The names may belong to the stub, which the assignment destroys: not used after it.
        if (function)
            mFunction = function;
        else
            mFunction.clear();
        mLoaded = true;
    }

    // Looks up if need be; callers that have a fallback ask before calling.
    bool IsAvailable() {
        Load(mBundleIdentifier, mSymbolName);
        return !mFunction.empty();
    }

private:
    struct LoaderStub {
        BundleFunction* owner;
        std::string bundleIdentifier;
        std::string symbolName;

        R operator()(Args... args) const {
            BundleFunction* const self = owner; // the stub is gone once Load returns
            self->Load(bundleIdentifier, symbolName);
            return self->mFunction(std::forward<Args>(args)...);
        }
    };

    boost::function<R(Args...)> mFunction;
    std::string mBundleIdentifier;
    std::string mSymbolName;
    bool mLoaded;
};

// A system datum of type T (a constant string exported by a framework). Its address is looked up
// at the first conversion that finds it and kept; its value is read at every conversion. A missing
// datum fails an assertion (std::logic_error) at each conversion, looking up again each time.
template <typename T> class BundleData {
public:
    BundleData(const std::string& bundleIdentifier, const std::string& symbolName)
        : mBundleIdentifier(bundleIdentifier), mSymbolName(symbolName) {}

    operator T() {
        if (!mAddress) {
            void* const found =
                Platform::LookUpBundleSymbol(mBundleIdentifier, mSymbolName, Platform::SymbolKind::data);
            if (!found)
                detail::AssertBundleDataFound(
                    detail::BundleDataConversionSignature<T>(BOOST_CURRENT_FUNCTION));
            mAddress = static_cast<T*>(found);
        }
        return **mAddress;
    }

private:
    std::string mBundleIdentifier;
    std::string mSymbolName;
    boost::optional<T*> mAddress;
};

} // namespace Utilities
