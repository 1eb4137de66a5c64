// The folder-walking class's download and number formatting, which use none of its state:
// `downloadFile` fetches one file into "download.zip" in the shared application-group
// container, printing every step (German lines, straight to standard output); `formatNumber`
// pads numbers below ten with a leading "0". Called through FileEnumerator.
#pragma once

#include "platform/foundation/URL.h"

#include <cstdint>
#include <string>

namespace FileDownload {

// [main-thread] Prints the start line and returns; the transfer starts one second later on
// the main queue and runs on a worker thread, where its outcome is printed. Only a 2xx answer
// replaces "download.zip", and it does so by rename, so a failed download keeps the old file.
void downloadFile(const URL& url);

// [any-thread] "0" + decimal text below ten (also for negative numbers), else the decimal text.
std::string formatNumber(std::int64_t number);

}  // namespace FileDownload
