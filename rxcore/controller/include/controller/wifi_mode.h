#pragma once

// The wireless mode: the WIFI_MODE setting and the mode word of the
// controller's wireless record (m_wifiMode). The field book, the display and
// the web application store one of these three.
inline constexpr int kWifiOff = 0;
inline constexpr int kWifiStation = 1;
inline constexpr int kWifiAccessPoint = 2;

// A WIFI_MODE none of them stores (a setting written by other means): the
// wireless interface is left as the system brought it up. Start-up posts no
// wireless start for it; off, by contrast, is posted and takes the interface
// down. The wireless apply only logs it as off, as any value it does not know.
inline constexpr int kWifiUnmanaged = 255;
