#pragma once
// A main window over a temporary folder, with the tool windows that the
// program creates beside it and the dialogs recorded and answered.
#include "JpegFixtures.h"

#include "DialogRecorder.h"
#include "FileListBox.h"
#include "FolderTree.h"
#include "SizeBox.h"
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

class UiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterJPEGFormat();
        root = dir.path().toStdString();
        QDir(dir.path()).mkpath("bin");
        QDir(dir.path()).mkpath("pics");
        pics = root + "/pics";
        exe = root + "/bin/zoret";
        ini = root + "/bin/zoret.ini";
    }
    void TearDown() override { Close(); }
    // The three windows as the program makes them; the file list shows
    // the pictures folder.
    // The settings file beside the program.
    void Settings(const std::string& text) { WriteTextFile(ini, text); }
    TFormMain& Open()
    {
        Settings("[ZORET]\nlastfolder=" + pics + "\n");
        form = std::make_unique<TFormMain>(exe);
        // Each step's picture work is done and shown before the step
        // returns; the tests of input during work turn this off.
        form->Helper().SetWaitForWork(true);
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
    // Turns the event loop until the engine's work is done and shown.
    bool Settled(int ms = 60000)
    {
        return QTest::qWaitFor([this] { return !form->Helper().Busy(); }, ms);
    }

    QTemporaryDir dir;
    TDialogRecorder dialogs;
    std::string root, pics, exe, ini;
    std::unique_ptr<TFormMain> form;
};
