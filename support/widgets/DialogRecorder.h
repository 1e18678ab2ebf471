#pragma once
// The dialog service of the tests: it records every message box and save
// dialog the program shows and answers save dialogs with prepared paths.
#include "Dialogs.h"

#include <string>
#include <vector>

// Installed for its lifetime: the program's dialogs come here instead of
// the screen while it exists.
class TDialogRecorder : public TDialogService {
public:
    struct Save {
        std::string FileName, Filter, DefaultExt;
        int FilterIndex = 0;
        TLang Lang = lgPTBR;
    };

    TDialogRecorder() { SetDialogs(this); }
    ~TDialogRecorder() override { SetDialogs(nullptr); }
    TDialogRecorder(const TDialogRecorder&) = delete;
    TDialogRecorder& operator=(const TDialogRecorder&) = delete;

    // A save dialog takes the next prepared path; none left, or "", cancels.
    bool ExecuteSave(QWidget*, TSaveDialog& dlg) override
    {
        Saves.push_back({dlg.FileName, dlg.Filter, dlg.DefaultExt, dlg.FilterIndex, dlg.Lang});
        const std::string answer = Answers.empty() ? std::string() : Answers.front();
        if (!Answers.empty())
            Answers.erase(Answers.begin());
        if (answer.empty())
            return false;
        dlg.FileName = answer;
        return true;
    }
    void ShowError(QWidget*, const std::string& text) override
    {
        Errors.push_back(text);
        Boxes.push_back(text);
    }
    void ShowMessage(QWidget*, const std::string& text) override
    {
        Messages.push_back(text);
        Boxes.push_back(text);
    }

    // A question takes the next prepared answer; none left answers No.
    bool AskYesNo(QWidget*, const std::string& text) override
    {
        Questions.push_back(text);
        Boxes.push_back(text);
        const bool yes = !YesNoAnswers.empty() && YesNoAnswers.front();
        if (!YesNoAnswers.empty())
            YesNoAnswers.erase(YesNoAnswers.begin());
        return yes;
    }

    std::vector<std::string> Answers;
    std::vector<bool> YesNoAnswers;
    // The questions asked, in order.
    std::vector<std::string> Questions;
    // What each save dialog was given.
    std::vector<Save> Saves;
    // Error boxes, plain message boxes, and both in the order shown.
    std::vector<std::string> Errors, Messages, Boxes;
};
