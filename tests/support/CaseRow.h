#pragma once

// A row of a table of cases for a pure decision: its name (the test's name
// and what a failure prints), the facts given and the answer they must get.

#include <ostream>
#include <string>

template <typename Facts, typename Answer>
struct CaseRow {
    std::string name;
    Facts facts;
    Answer answer;

    friend void PrintTo(const CaseRow& row, std::ostream* out) { *out << row.name; }
};

// facts with change applied to them.
template <typename Facts, typename Change>
Facts Changed(Facts facts, Change change)
{
    change(facts);
    return facts;
}
