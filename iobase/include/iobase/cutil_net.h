#pragma once

#include <string>

// Network interfaces, name resolution, the Bluetooth adapter and Wi-Fi
// station settings. Nothing keeps state; programs are run without a shell.
class CUtilNet {
public:
    // ---- Interfaces ----

    // Dotted IPv4 address of the interface; empty when it has none.
    static std::string GetIfaceAddress(const char* ifname);
    // Hardware address as "00:1A:2B:3C:4D:5E"; the raw bytes also go to raw
    // when it is not null (6 for Ethernet and Wi-Fi). Empty, raw untouched,
    // when the interface has no link-layer address.
    static std::string GetIfaceMAC(const char* ifname, char* raw);
    // Sets the address and netmask that are given, adds a default route
    // through the gateway when one is given (one that exists already is
    // fine), and always brings the interface up. 0, or -1 when an argument
    // is missing or any of these steps fails.
    static int SetIfaceAddress(const char* ifname, const char* addr, const char* mask, const char* gateway);
    // Numeric address, netmask and broadcast texts of the last interface
    // entry (every interface when ifname is null) of the family (-1 means
    // AF_INET) into the non-null buffers, each of NI_MAXHOST (1025) bytes.
    // Always 0; buffers stay unchanged when nothing qualifies.
    static int GetNetifInfo(const char* ifname, char* host, char* netmask, char* broadcast, int family);
    // Logs the interfaces' IPv4 settings (all but "lo", or only ifname);
    // always 0.
    static int PrintNetInfo(const char* ifname);

    // ---- Names ----

    // The first IPv4 address of the host, dotted; empty when it does not
    // resolve.
    static std::string GetServerAddress(const char* host);

    // ---- Bluetooth and Wi-Fi ----

    // Address of the adapter "hci<n>" (adapter 0 for any other name) as
    // BlueZ writes it; empty when there is no such adapter.
    static std::string GetBluetoothMAC(const char* dev);
    // SSID the interface is joined to, by iwgetid, else from "iw dev"; empty
    // when neither tells or the interface name is not a plain name
    // ([A-Za-z0-9_.-], 1 to 15 characters, not starting with '-').
    static std::string GetWifiSSID(const char* ifname);
    // Rewrites the station-mode network file (a system path, mode 0600) with
    // one network block. The SSID must be 1 to 32 bytes and the passphrase
    // empty or 8 to 63 characters; neither may hold a quote, a backslash or
    // a control character. A link at the path is never written through.
    // 0, or -1 when refused or not written.
    static int WifiUpdatePassphrase(const char* path, const char* ssid, const char* psk);
};
