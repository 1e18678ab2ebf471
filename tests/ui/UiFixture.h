#pragma once
// A main window over a temporary folder, with the tool windows that the
// program creates beside it and a dialog service that the tests answer.
#include "JpegFixtures.h"

#include "Dialogs.h"
#include "FileListBox.h"
#include "Zoret_uAbout.h"
#include "Zoret_uMain.h"
#include "Zoret_uSepia.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

// Answers save dialogs with the next prepared path ("" cancels) and
// remembers what each dialog was given and every message shown.
class TAnsweringDialogs : public TDialogService {
public:
    struct Shown {
        std::string FileName, Filter, DefaultExt;
        int FilterIndex = 0;
    };
    bool ExecuteSave(QWidget*, TSaveDialog& dlg) override
    {
        Saves.push_back({dlg.FileName, dlg.Filter, dlg.DefaultExt, dlg.FilterIndex});
        const std::string answer = Answers.empty() ? std::string() : Answers.front();
        if (!Answers.empty())
            Answers.erase(Answers.begin());
        if (answer.empty())
            return false;
        dlg.FileName = answer;
        return true;
    }
    void ShowError(QWidget*, const std::string& text) override { Errors.push_back(text); }
    void ShowMessage(QWidget*, const std::string& text) override { Messages.push_back(text); }

    std::vector<std::string> Answers;
    std::vector<Shown> Saves;
    std::vector<std::string> Errors, Messages;
};

class UiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterJPEGFormat();
        SetDialogs(&dialogs);
        root = dir.path().toStdString();
        QDir(dir.path()).mkpath("bin");
        QDir(dir.path()).mkpath("pics");
        pics = root + "/pics";
        exe = root + "/bin/zoret";
    }
    void TearDown() override
    {
        Close();
        SetDialogs(nullptr);
    }
    // The three windows as the program makes them; the file list shows
    // the pictures folder.
    TFormMain& Open()
    {
        WriteTextFile(root + "/bin/zoret.ini", "[ZORET]\nlastfolder=" + pics + "\n");
        form = std::make_unique<TFormMain>(exe);
        FormMain = form.get();
        FormAbout = new TFormAbout(form.get());
        FormSepia = new TFormSepia(form.get());
        return *form;
    }
    // Shown and active, so that keys reach the focused control.
    TFormMain& OpenShown(int w = 900, int h = 700)
    {
        TFormMain& f = Open();
        f.resize(w, h);
        f.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&f));
        QApplication::setActiveWindow(&f);
        return f;
    }
    void Close()
    {
        delete FormSepia;
        FormSepia = nullptr;
        delete FormAbout;
        FormAbout = nullptr;
        form.reset();
        FormMain = nullptr;
    }
    // Writes a picture into the pictures folder and selects it in the list.
    void Pick(const std::string& name, JpegKind kind = {800, 600})
    {
        WriteTestJpeg(pics + "/" + name, kind);
        form->lbFiles->Update();
        for (int i = 0; i < form->lbFiles->count(); ++i)
            if (form->lbFiles->ItemName(i) == name)
                form->lbFiles->SetItemIndex(i);
        ASSERT_NE(form->Helper().Original(), nullptr) << name;
    }
    std::string Status() const { return form->stbStatus->currentMessage().toStdString(); }

    QTemporaryDir dir;
    TAnsweringDialogs dialogs;
    std::string root, pics, exe;
    std::unique_ptr<TFormMain> form;
};
