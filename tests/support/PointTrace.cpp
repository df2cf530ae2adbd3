/*
 * Writes and reads the tab-separated point trace and formats one entry for messages. Save and Load
 * are symmetric: Save writes a '#' header that Load skips, then one line per entry in recorded
 * order, and Load rebuilds the entries in file order through Add.
 */
#include "tests/support/PointTrace.h"

#include <fstream>
#include <sstream>

bool PointTrace::Save(const std::string& path) const
{
    std::ofstream out(path, std::ios::trunc);
    if (!out)
        return false;
    // The header starts with '#', so Load skips it as a comment.
    out << "# step\tthread\tpoint\n";
    for (const Entry& entry : entries_)
        out << entry.step << '\t' << entry.thread << '\t' << entry.point << '\n';
    out.flush();
    // Checked after the flush, so a failed write also yields false.
    return bool(out);
}

std::optional<PointTrace> PointTrace::Load(const std::string& path, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    PointTrace trace;
    std::string line;
    // Blank and comment lines are counted too, so a reported number is the file's own line number.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line.front() == '#')
            continue;
        std::istringstream fields(line);
        Entry entry;
        std::string step;
        if (!std::getline(fields, step, '\t') || !std::getline(fields, entry.thread, '\t') ||
            !std::getline(fields, entry.point) || entry.point.empty()) {
            error = path + ":" + std::to_string(number) + ": not \"step<TAB>thread<TAB>point\"";
            return std::nullopt;
        }
        try {
            std::size_t used = 0;
            entry.step = std::stoi(step, &used);
            // Rejects trailing text such as "3x", which stoi alone would read as 3; stoi's own
            // invalid_argument and out_of_range are caught below.
            if (used != step.size())
                throw std::invalid_argument(step);
        } catch (const std::exception&) {
            error = path + ":" + std::to_string(number) + ": the step is not a number";
            return std::nullopt;
        }
        trace.Add(std::move(entry));
    }
    return trace;
}

std::string PointTrace::Describe(const Entry& entry)
{
    // The default step of -1 gives "step -1 thread point".
    return "step " + std::to_string(entry.step) + " " + entry.thread + " " + entry.point;
}
