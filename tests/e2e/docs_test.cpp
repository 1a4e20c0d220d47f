// Every example of the README's tour and of the manual page's EXAMPLES, run
// as shown, must print what the document shows: a change of the program's
// texts that forgets a document fails here. In a document, a line "..."
// stands for any lines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "run_kvond.h"

namespace {

struct Example {
    std::string command;
    std::vector<std::string> output;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The examples of a block of lines: a line "$ command", then what it prints.
// A block without a command, such as a synopsis, holds none.
void AddExamples(const std::vector<std::string>& block, std::vector<Example>& out) {
    bool inExample = false;
    for (const std::string& line : block) {
        if (line.rfind("$ ", 0) == 0) {
            out.push_back({line.substr(2), {}});
            inExample = true;
        } else if (inExample) {
            out.back().output.push_back(line);
        }
    }
}

// The README's tour: its indented blocks, up to the next heading.
std::vector<Example> ReadmeTour() {
    const std::vector<std::string> lines =
        Lines(ReadFile(std::string(KVOND_SOURCE_DIR) + "/README.md"));
    std::vector<Example> examples;
    std::vector<std::string> block;
    bool inTour = false;
    for (const std::string& line : lines) {
        if (line.rfind("## ", 0) == 0) inTour = line == "## A tour";
        if (!inTour) continue;
        if (line.rfind("    ", 0) == 0) {
            block.push_back(line.substr(4));
        } else if (line.empty() && !block.empty()) {
            block.push_back("");
        } else if (!block.empty()) {
            AddExamples(block, examples);
            block.clear();
        }
    }
    AddExamples(block, examples);
    return examples;
}

// roff as the examples use it.
std::string Unroff(std::string s) {
    if (s.rfind("\\&", 0) == 0) s.erase(0, 2);
    const std::pair<std::string, std::string> escapes[] = {
        {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\-", "-"}, {"\\e", "\\"}};
    for (const auto& [from, to] : escapes)
        for (std::size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, from.size(), to);
    return s;
}

// The manual page's EXAMPLES: its .EX ... .EE blocks.
std::vector<Example> ManExamples() {
    const std::vector<std::string> lines =
        Lines(ReadFile(std::string(KVOND_SOURCE_DIR) + "/docs/kvond.1"));
    std::vector<Example> examples;
    std::vector<std::string> block;
    bool inSection = false, inBlock = false;
    for (const std::string& line : lines) {
        if (line.rfind(".SH ", 0) == 0) inSection = line == ".SH EXAMPLES";
        if (!inSection) continue;
        if (line == ".EX") {
            inBlock = true;
        } else if (line == ".EE") {
            AddExamples(block, examples);
            block.clear();
            inBlock = false;
        } else if (inBlock) {
            block.push_back(Unroff(line));
        }
    }
    return examples;
}

void TrimTrailingEmpty(std::vector<std::string>& lines) {
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
}

// Whether the shown lines match the printed ones, "..." matching any run.
bool Matches(const std::vector<std::string>& shown, std::size_t i,
             const std::vector<std::string>& printed, std::size_t j) {
    if (i == shown.size()) return j == printed.size();
    if (shown[i] == "...") {
        for (std::size_t k = j; k <= printed.size(); ++k)
            if (Matches(shown, i + 1, printed, k)) return true;
        return false;
    }
    return j < printed.size() && shown[i] == printed[j] && Matches(shown, i + 1, printed, j + 1);
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// A scratch directory as a reader's would be: the sample where the README
// names it, the program where the README and PATH find it, and the sample's
// installed path read from the source tree.
void RunAsShown(const std::vector<Example>& examples) {
    ASSERT_FALSE(examples.empty());
    TempDir dir;
    mkdir((dir.Path() + "/docs").c_str(), 0755);
    mkdir((dir.Path() + "/build").c_str(), 0755);
    mkdir((dir.Path() + "/bin").c_str(), 0755);
    const std::string sample = std::string(KVOND_SOURCE_DIR) + "/docs/sample.log";
    dir.Write("docs/sample.log", ReadFile(sample));
    for (const char* where : {"/build/kvond", "/bin/kvond"}) {
        const std::string path = dir.Path() + where;
        if (KvondRunner() == nullptr) {
            ASSERT_EQ(symlink(KvondPath(), path.c_str()), 0);
        } else {
            // The same command name, through the runner.
            dir.Write(where + 1, "#!/bin/sh\nexec " + std::string(KvondRunner()) + " " +
                                     KvondPath() + " \"$@\"\n");
            ASSERT_EQ(chmod(path.c_str(), 0755), 0);
        }
    }
    const std::string installed = "/usr/share/doc/kvond/examples/sample.log";
    for (const Example& e : examples) {
        std::string command = e.command;
        for (std::size_t at; (at = command.find(installed)) != std::string::npos;)
            command.replace(at, installed.size(), sample);
        RunOptions opt;
        opt.sProgram = "/bin/sh";
        opt.sCwd = dir.Path();
        opt.env = {"PATH=" + dir.Path() + "/bin:/usr/bin:/bin", "LC_ALL=C"};
        const RunResult r = RunKvond({"-c", command}, opt);
        std::string out = r.out;
        for (std::size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
        std::vector<std::string> printed = Lines(out), shown = e.output;
        TrimTrailingEmpty(printed);
        TrimTrailingEmpty(shown);
        // What was printed first: a log cut short keeps its head.
        EXPECT_TRUE(Matches(shown, 0, printed, 0))
            << "$ " << e.command << "\nstatus " << r.status << ", printed:\n"
            << Joined(printed) << "error output:\n"
            << r.err << "\nshown:\n"
            << Joined(shown);
        EXPECT_EQ(r.err, "") << e.command;
    }
}

TEST(Docs, ReadmeTourAsShown) {
    RunAsShown(ReadmeTour());
}

TEST(Docs, ManPageExamplesAsShown) {
    RunAsShown(ManExamples());
}

} // namespace
