// Entry point of the window tests: the program's own application object on
// the offscreen platform, one for every test of the executable, then
// GoogleTest.
#include <clocale>

#include <gtest/gtest.h>

#include "ui/application.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    lumbrelle::Application app(argc, argv);
    // Collation follows the user's locale, as in the program.
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
