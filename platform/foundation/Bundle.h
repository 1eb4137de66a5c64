// A bundle: a deliverable's folder with its declaration ("Info.plist") and its resources
// ("Resources/"). `Bundle::main()` is the bundle of the running deliverable: the one a loader
// or test named with `setMainBundlePath`, else $QOV_BUNDLE_DIR, else the executable's folder
// (or its parent, when the executable sits in a subfolder of the bundle). It is one per process,
// so code built into a plug-in asks `forCodeAt` for its own bundle instead. [any-thread]; Bundle
// is a value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/URL.h"

class Bundle {
public:
    explicit Bundle(std::string path);

    // [any-thread] The running deliverable's bundle.
    static Bundle main();
    // [any-thread] Makes `path` the main bundle from now on (tests name a temporary one). An
    // empty path returns to the automatic choice.
    static void setMainBundlePath(std::string path);

    // [any-thread] The bundle of the loaded module (executable or shared library) that holds
    // `address`: the module's folder, or its parent when the module sits in a subfolder of
    // the bundle.
    static std::optional<Bundle> containingModule(const void* address);
    // [any-thread] The bundle of the deliverable whose code holds `address` (as the platform's
    // bundle for a class): the module's bundle when it has a resource folder, else main().
    // Code built into both deliverables passes an address of its own, so the plug-in's copy
    // finds the plug-in's bundle even inside the program's process, and the program's copy
    // the program's.
    static Bundle forCodeAt(const void* address);

    URL bundleURL() const;
    std::string bundlePath() const { return path_; }
    // The resource folder, when the bundle has one.
    std::optional<URL> resourceURL() const;
    std::optional<std::string> resourcePath() const;
    std::optional<URL> executableURL() const;
    std::optional<std::string> executablePath() const;
    URL privateFrameworksURL() const;
    URL sharedFrameworksURL() const;
    URL builtInPlugInsURL() const;
    URL sharedSupportURL() const;
    // No receipts exist here.
    std::optional<URL> appStoreReceiptURL() const { return std::nullopt; }

    // The resource `name`.`extension` (extension may be empty), optionally in a subfolder of
    // the resource folder, when it exists.
    std::optional<URL> url(std::string_view forResource, std::string_view withExtension,
                           std::optional<std::string_view> subdirectory = std::nullopt) const;
    // Full paths of the items directly in `inDirectory` whose extension is `type` (every
    // item when `type` is empty), sorted.
    static std::vector<std::string> paths(std::string_view forResourcesOfType, std::string_view inDirectory);

    // Values from Info.plist (strings only), when the file and key exist. The file is read as
    // outside input: a regular file only, by our own capped property-list reader.
    std::optional<std::string> bundleIdentifier() const;
    std::optional<std::string> objectForInfoDictionaryKey(std::string_view key) const;
    std::optional<std::string> principalClassName() const;
    // The deliverable's name: CFBundleName, else the folder name without its extension.
    std::string name() const;

private:
    std::string path_;
};
