#pragma once
// The engine over stand-alone controls, with a temporary folder for its
// files and the program's dialogs recorded instead of shown.
#include "DialogRecorder.h"
#include "EngineTestView.h"

#include "JPEGImage.h"
#include "Zoret_uJgpHelper.h"
#include "Zoret_utils.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        RegisterJPEGFormat();
        SetSizeFormat(TSizeFormat{",", "."});
    }
    // A path in the temporary folder.
    std::string File(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    QTemporaryDir dir;
    TDialogRecorder dialogs;
    TestView view;
    TMainView& v = view.v;
    T2JpgHelper h{view.v};
};
