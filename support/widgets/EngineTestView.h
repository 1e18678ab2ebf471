/*
 * Each widget and action that TMainView points to is created, and objects owns it. Every field v
 * needs is filled, so the engine can work on them without a window. Because objects is declared
 * before v, v is destroyed first, and its raw pointers never outlive what they point to.
 */
#pragma once
// The controls the engine works on, as stand-alone widgets.
#include "ImageControl.h"
#include "SizeBox.h"
#include "TagLabel.h"
#include "TrackBar.h"
#include "Zoret_uJgpHelper.h"
#include "Zoret_uMainView.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QStatusBar>

#include <memory>
#include <string>
#include <vector>

// The controls the engine works on, as stand-alone widgets.
struct TestView {
    TestView()
    {
        for (QGroupBox** g : {&v.gbInfoOriginal, &v.gbInfoAltered, &v.gbOptQuality, &v.gbOptResize, &v.gbOptZoom})
            *g = Own(new QGroupBox(QStringLiteral("design")));
        for (TLabel** l : {&v.laInfoOColors, &v.laInfoAColors, &v.laInfoOSize, &v.laInfoASize})
            *l = Own(new TLabel(QStringLiteral("Cores:")));
        v.imJpgOriginal = Own(new TImage);
        v.imJpgAltered = Own(new TImage);
        v.trbOptQuality = Own(new TTrackBar);
        // The quality slider covers 0 to 100.
        v.trbOptQuality->setRange(0, 100);
        v.cbOptResizeX = Own(new TSizeBox);
        v.cbOptResizeY = Own(new TSizeBox);
        for (TSizeBox* cb : {v.cbOptResizeX, v.cbOptResizeY})
            cb->FillPresets({16, 800, 1600});
        v.cbOptZoom = Own(new QComboBox);
        v.cbOptZoom->addItems({" 25 % ", " 50 %", " 75 %", "100 %", "200 %", "400 %"});
        v.stbStatus = Own(new QStatusBar);
        for (QAction** a : {&v.menuFile, &v.mnFileSave, &v.mnFileExportBMP, &v.mnLanguage, &v.mnExit, &v.menuColors,
                            &v.mnColorRGB8bits, &v.mnColorGray, &v.mnOptProgressive, &v.mnOptIncrementalDisplay,
                            &v.mnOptKeepMetadata, &v.mnOptOptimizedCoding,
                            &v.menuHelp, &v.mnAbout})
            *a = Own(new QAction(QStringLiteral("design")));
    }
    // Own stores the object and returns the same pointer, so one expression both fills a TMainView
    // field and hands the object to objects.
    template <class T>
    T* Own(T* o)
    {
        objects.emplace_back(o);
        return o;
    }
    // Returns the status bar's current message, which is empty when none is shown.
    std::string Status() const { return v.stbStatus->currentMessage().toStdString(); }

    std::vector<std::unique_ptr<QObject>> objects;
    TMainView v;
};

