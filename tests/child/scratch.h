// The scratch directory of an in-process test of the clean-up or the sweep:
// one per test below CHILD_SCRATCH_DIR of the build tree, fresh for each
// run, with Unix symbolic links made in it from the Linux side (the one
// kind of link Wine can put into a tree) and taken out again.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

class ScratchTest : public ::testing::Test {
protected:
    // The directory is CHILD_SCRATCH_DIR/<prefix><test name>.
    explicit ScratchTest(const char *prefix) : prefix_(prefix) {}
    void SetUp() override;
    void TearDown() override;

    // A Unix symbolic link at link (a Linux path) to target.
    bool make_unix_link(const std::string &target, const std::string &link);
    // A link that something else makes at link, taken out as the test ends.
    void remove_unix_link_later(const std::string &link) { unix_links_.push_back(link); }

    std::string root_linux;
    std::wstring root;  // Windows path of root_linux

private:
    const char *prefix_;
    std::vector<std::string> unix_links_;
};
