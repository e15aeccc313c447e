# Tests of the sending side of the main window: the history model, the
# auto-sender's timer, the DateTime caption, the window's commands against
# loopback peers, and one session driven as a person would, received by
# rsyslog. Each executable starts one offscreen application (window_test_main).
find_package(Qt6 REQUIRED COMPONENTS Test Widgets)

set(_sending_dir ${CMAKE_CURRENT_LIST_DIR})

function(lumbrelle_sending_test name)
    add_executable(${name} ${_sending_dir}/window_test_main.cpp ${ARGN})
    target_link_libraries(${name} PRIVATE lumbrelle_ui Qt6::Test GTest::gtest lumbrelle_warnings)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()

lumbrelle_sending_test(history_model_tests
    ${_sending_dir}/history_model_test.cpp
    ${_sending_dir}/history_datetime_test.cpp
    ${_sending_dir}/precise_timer_test.cpp)
lumbrelle_sending_test(sender_window_tests ${_sending_dir}/sender_window_test.cpp)
target_link_libraries(sender_window_tests PRIVATE lumbrelle_app lumbrelle_net lumbrelle_test_support)
if(TARGET lumbrelle_test_support)
    lumbrelle_sending_test(sender_person_tests ${_sending_dir}/sender_person_test.cpp)
    target_link_libraries(sender_person_tests PRIVATE lumbrelle_app lumbrelle_test_support)
endif()
if(TARGET lumbrelle_test_support)
    # The window's sends when the network misbehaves: TCP receivers that
    # half-close, close, or say something and close; an own host name that
    # resolves nowhere.
    lumbrelle_sending_test(sender_network_tests ${_sending_dir}/sender_network_test.cpp)
    target_link_libraries(sender_network_tests PRIVATE lumbrelle_test_support)
endif()
