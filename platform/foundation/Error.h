// Error value carried by failable platform calls: a domain, a code and a readable text.
// Stand-ins never throw or abort on misuse; they return one of these instead.
#pragma once

#include <cstdint>
#include <string>

struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;

    // The domain of errors that carry an audio status code.
    static constexpr const char* OSStatusDomain = "NSOSStatusErrorDomain";

    static Error osStatus(std::int64_t status, std::string text = {}) {
        if (text.empty()) {
            text = "The operation couldn\xE2\x80\x99t be completed. (" + std::string(OSStatusDomain) +
                   " error " + std::to_string(status) + ".)";
        }
        return Error{OSStatusDomain, status, std::move(text)};
    }
};
