// The windows as a display shows them (run under Xvfb, platform xcb): each PNG lands in the
// build's artifacts/screenshots.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <string>

#include "manager/BuildInfo.h"
#include "manager/GridColumnEnableDialog.h"
#include "manager/MelquorAboutDialog.h"
#include "manager/QtControls.h"
#include "manager/URLImage.h"
#include "manager/testing/WidgetTests.h"
#include "testing/TestRoot.h"

using widget_testing::OnNextModal;
using widget_testing::Screenshot;

namespace {

// Shoots the next modal window, closes it, and checks the picture.
void ShootNextModal(const std::string& name) {
    OnNextModal([name](QWidget* w) {
        const std::string path = Screenshot(*w, name);
        const QSize size = w->size();
        w->close();
        widget_testing::ExpectPicture(path, size);
    });
}

}  // namespace

TEST(Screenshots, WindowsAsTheDisplayShowsThem) {
    testing_support::TestRoot root;
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");

    QStandardItemModel model(3, 6);
    const char* titles[] = {"MacAddress",     "Bezeichnung",
                            "VerbindungsArt", "IPAddress",
                            "ComPort",        "Letzter kompletter Datenabruf (Terminal)"};
    for (int i = 0; i < 6; ++i) model.setHeaderData(i, Qt::Horizontal, titles[i]);
    QTableView view;
    view.setObjectName("TerminalListeGrid");
    view.setModel(&model);
    manager::TQtDBGrid grid(view);
    grid.FindItemID(4)->SetVisible(false);
    grid.FindItemID(2)->SetIndex(0);
    TGridColumnEnableDialog columns(nullptr);
    columns.Grid = &grid;
    // At its default size the list shows every title whole.
    OnNextModal([](QWidget* w) {
        const std::string path = Screenshot(*w, "GridColumnEnableForm");
        widget_testing::ExpectPicture(path, w->size());
        auto* form = dynamic_cast<TGridColumnEnableForm*>(w);
        ASSERT_NE(form, nullptr);
        const QListWidget& list = *form->CheckListBox;
        const int indicator = list.style()->pixelMetric(QStyle::PM_IndicatorWidth);
        for (int i = 0; i < list.count(); ++i)
            EXPECT_LE(indicator + list.fontMetrics().horizontalAdvance(list.item(i)->text()),
                      list.viewport()->width())
                << list.item(i)->text().toStdString();
        w->close();
    });
    columns.Execute();

    TMelquorAboutDialog about(nullptr);
    ShootNextModal("MelquorAboutForm");
    about.Execute();

    // Without a contact address the place of the e-mail picture and its label is plain
    // background; with one, the picture is drawn there.
    manager::BuildInfo info = manager::ProgramBuildInfo();
    for (const char* address : {"", "service@example.com"}) {
        info.ContactEMail = address;
        TMelquorAboutForm form(nullptr, root / "nicht da", info);
        form.show();
        const bool shown = *address != 0;
        const std::string path =
            Screenshot(form, shown ? "MelquorAboutFormWithEMail" : "MelquorAboutFormNoEMail");
        widget_testing::ExpectPicture(path, form.size());
        const QImage image(QString::fromStdString(path));
        const QRect place = form.EMailImage1->geometry().united(form.SendMailLabel->geometry());
        EXPECT_EQ(widget_testing::Colours(image.copy(place)) > 1, shown) << address;
        form.close();
    }
}
