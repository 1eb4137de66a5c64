// A temporary deliverable for one test: a bundle folder (made the main bundle) with a
// resource folder, and a Documents folder (made the Documents folder of the user domain).
// Both are removed, and the previous settings restored, when the test ends.
#pragma once

#include <string>

#include "platform/foundation/Bundle.h"
#include "support/TempFolder.h"

namespace testing_support {

class TempDeliverable {
public:
    explicit TempDeliverable(bool withResourceFolder = true)
        : bundle_(root_ / "QOV Dudurod Extension.appex"),
          documents_(root_ / "Documents"),
          env_("QOV_DOCUMENTS_DIR", documents_) {
        root_.makeFolder("QOV Dudurod Extension.appex");
        if (withResourceFolder) root_.makeFolder("QOV Dudurod Extension.appex/Resources");
        Bundle::setMainBundlePath(bundle_);
    }
    ~TempDeliverable() { Bundle::setMainBundlePath(""); }

    const TempFolder& root() const { return root_; }
    const std::string& bundlePath() const { return bundle_; }
    std::string resourcesPath() const { return bundle_ + "/Resources"; }
    const std::string& documentsPath() const { return documents_; }

    // Writes a file below the resource folder.
    void writeResource(const std::string& relative, const std::string& content) const {
        root_.write("QOV Dudurod Extension.appex/Resources/" + relative, content);
    }
    void writeDocument(const std::string& relative, const std::string& content) const {
        root_.write("Documents/" + relative, content);
    }

private:
    TempFolder root_;
    std::string bundle_;
    std::string documents_;
    ScopedEnv env_;
};

}  // namespace testing_support
