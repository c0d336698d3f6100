// Owner of the libraries' shared precompiled header (rx_lib_pch in
// RxProject.cmake); it holds no code of its own.
