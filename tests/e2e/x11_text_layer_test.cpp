// Pure parts of the X11 backend: text from window properties and the layer mapping.

#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/desktop/text.hpp"
#include "platform/linux/desktop/window_layer.hpp"

namespace platform::x11 {
namespace {

TEST(X11Text, Latin1BecomesUtf8) {
    EXPECT_EQ(latin1_to_utf8("XTerm"), "XTerm");
    EXPECT_EQ(latin1_to_utf8("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(latin1_to_utf8("\xA0\xFF"), "\xC2\xA0\xC3\xBF");
}

TEST(X11WindowLayer, TypesAndStatesMapOntoLayers) {
    using T = WindowType;
    struct Case {
        std::vector<T> types;
        bool above;
        std::optional<std::int64_t> layer;
    };
    const std::vector<Case> cases = {
        {{}, false, 0},
        {{}, true, 3},
        {{T::normal}, false, 0},
        {{T::normal}, true, 3},
        {{T::dialog}, false, 0},
        {{T::desktop}, false, std::nullopt},
        {{T::desktop}, true, std::nullopt},
        {{T::dock}, false, 20},
        {{T::utility}, false, 3},
        {{T::toolbar}, false, 3},
        {{T::menu}, false, 3},
        {{T::splash}, false, 3},
        {{T::tooltip}, false, 25},
        {{T::notification}, false, 25},
        {{T::popup_menu}, false, 101},
        {{T::dropdown_menu}, false, 101},
        {{T::combo}, false, 101},
        {{T::dnd}, false, 500},
        {{T::unknown, T::dock}, false, 20},  // an unknown preference falls through
        {{T::unknown}, true, 3},
        {{T::dock, T::desktop}, false, 20},  // the first known preference decides
        {{T::utility, T::normal}, false, 3},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(window_layer(cases[i].types, cases[i].above), cases[i].layer) << "case " << i;
    }
}

}  // namespace
}  // namespace platform::x11
