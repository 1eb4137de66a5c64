// A folder node of the file tree: a File with the ordered list of the entries attached to it.
// Its expansion flag decides whether its entries are listed as rows below it.
// Create with std::make_shared. All calls [main-thread].
#pragma once

#include <memory>
#include <vector>

#include "presets/File.h"

class Folder : public File {
public:
    Folder() = default;

    // The entries in the order they were attached.
    std::vector<std::shared_ptr<File>> children;

    void makeExpandedList(std::vector<std::shared_ptr<File>>& list) override;
    void setExpanded(bool value) override;
    void findFileWithUID(const std::string& uid, std::shared_ptr<File>& found) override;
    void xml(std::string& result, std::int64_t indent = 0) override;
    void dumpout() override;

protected:
    void dumpFields() override;
};
