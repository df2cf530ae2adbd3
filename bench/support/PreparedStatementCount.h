#pragma once

// Counts the statements this process prepares. A program linked with the
// bench_prepared_statements library has every sqlite3_prepare16_v2 call
// pass through here first (the link wraps the function).

#include <string>
#include <vector>

class PreparedStatementCount {
public:
    // Statements prepared since the start.
    static long Now();

    // While a Recording lives, the text of every statement prepared is kept
    // (non-ASCII characters as "?"), so that a count over its budget can
    // show what was prepared.
    class Recording {
    public:
        Recording();
        ~Recording();
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;

        std::vector<std::string> Texts() const;
        // One line per statement, numbered.
        std::string Listing() const;
    };
};
