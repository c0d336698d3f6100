// Owner of the test programs' shared precompiled header (rx_test_pch in
// RxProject.cmake); it has no tests of its own.
