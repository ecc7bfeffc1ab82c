// main() of the GUI tests: one application object, offscreen.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/Application.h"
#include "support/GuiTestMain.h"

namespace pvtest {

std::unique_ptr<TForm1> MakeForm(const std::filesystem::path& programDir, bool show) {
    auto form = std::make_unique<TForm1>(programDir);
    if (show) {
        form->show();
        QCoreApplication::processEvents();
    }
    return form;
}

}  // namespace pvtest

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window reads the keyring at start: the tests never reach the keyring of whoever runs
    // them. A case that needs one starts its own on a bus of its own (support/PrivateKeyring.h).
    qputenv("DBUS_SESSION_BUS_ADDRESS", pvtest::kNoSessionBus);
    ::testing::InitGoogleTest(&argc, argv);
    int qtArgc = 1;
    Application app(qtArgc, argv);
    return RUN_ALL_TESTS();
}
