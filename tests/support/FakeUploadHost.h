/*
 * A scripted test double for the upload host. Public fields, set before the upload runs, decide
 * each answer, and public vectors record each call for the test to check afterwards. Login answers
 * come from a queue, progress and Pump can report cancelling, and exchanges are either refused or
 * handed to the base class.
 */
#pragma once
// The print-service upload's windows, scripted and logged, for headless tests.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "PrintServiceUpload.h"

namespace TestDoubles {

// The windows of the upload, scripted and logged.
class FakeHost : public NetPrint::IUploadHost {
public:
    // chooseCalls counts every call; with keepFirstOnly, a list of two or more files is cut to its
    // first before choice is returned.
    int ChooseFiles(std::vector<std::string>& files) override {
        ++chooseCalls;
        if (keepFirstOnly && files.size() > 1)
            files.resize(1);
        return choice;
    }
    // Answers are taken from the front of loginAnswers; once the queue is empty it returns false.
    // loginCalls counts only answered prompts, so with the default single pair a second prompt is
    // declined.
    bool AskLogin(std::string& login, std::string& password) override {
        if (loginAnswers.empty())
            return false;
        login = loginAnswers.front().first;
        password = loginAnswers.front().second;
        loginAnswers.erase(loginAnswers.begin());
        ++loginCalls;
        return true;
    }
    void ShowMessage(const std::string& text, MessageKind kind) override {
        messages.push_back(text);
        kinds.push_back(kind);
    }
    std::vector<MessageKind> kinds;
    void OpenUrl(const std::string& url) override { urls.push_back(url); }
    void BeginProgress() override { log.push_back("Begin"); }
    void SetProgressText(const std::string& text) override { log.push_back(text); }
    bool SetProgress(int total, int position) override {
        progress.push_back(position);
        // Any total other than 100 fails the test.
        EXPECT_EQ(total, 100);
        return cancelAtProgress;
    }
    bool Pump() override {
        // True only when cancelAfter is positive and that long has passed since began, which is
        // set at construction; zero never ends the wait.
        return cancelAfter.count() > 0 && std::chrono::steady_clock::now() - began > cancelAfter;
    }
    void EndProgress() override { log.push_back("End"); }
    bool RunExchange(std::function<void(NetPrint::IUploadHost&)> exchange) override {
        // Refused exchanges are counted too.
        ++exchanges;
        // As the program's host does while another exchange runs.
        if (refuseExchanges)
            return false;
        return IUploadHost::RunExchange(std::move(exchange));
    }

    int choice = NetPrint::kChoiceUpload;
    bool keepFirstOnly = false;
    int chooseCalls = 0;
    std::vector<std::pair<std::string, std::string>> loginAnswers{{"alice", "secret"}};
    int loginCalls = 0;
    int exchanges = 0;
    bool refuseExchanges = false;
    std::vector<std::string> messages, urls, log;
    std::vector<int> progress;
    bool cancelAtProgress = false;
    std::chrono::milliseconds cancelAfter{0};
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
};

}  // namespace TestDoubles
