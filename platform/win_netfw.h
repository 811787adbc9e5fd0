// The firewall's COM classes over nftables, driven through the native `nft`
// program with JSON (a 32-bit program under an emulator cannot always open
// netfilter's netlink socket itself). Never through a shell; names are JSON
// data, never part of a command line.
//
// The firewall is table `inet vaun`: its base chain `input` (filter, hook
// input) starts with `jump ports`, and chain `ports` holds one rule per open
// port, `tcp dport N accept comment "<name>"` (udp for UDP), or the same rule
// without `accept` for a disabled entry. The firewall counts as on when chain
// `input` exists with policy drop; the system never creates it so (a chain it
// creates has policy accept). Only the rules of chain `ports` are entries:
// rules of other chains and tables are neither listed nor removed.
//
// nftables cannot match a program, so authorised applications are a list of
// the system's own: <common application data>/firewall/applications, one
// line "<enabled>\t<scope>\t<image path>\t<name>" per program; they are
// recorded and answered, they filter nothing.
//
// VAUN_NFT names the nft program (default /usr/sbin/nft, /sbin/nft or
// /usr/bin/nft).
#pragma once
#include "platform/win_com.h"

typedef enum {
  NET_FW_IP_PROTOCOL_TCP = 6,
  NET_FW_IP_PROTOCOL_UDP = 17,
  NET_FW_IP_PROTOCOL_ANY = 256
} NET_FW_IP_PROTOCOL;
typedef enum { NET_FW_SCOPE_ALL = 0, NET_FW_SCOPE_LOCAL_SUBNET = 1, NET_FW_SCOPE_CUSTOM = 2 } NET_FW_SCOPE;

struct INetFwOpenPort : IUnknown {
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_Port(LONG* port) = 0;
  virtual HRESULT put_Port(LONG port) = 0;
  virtual HRESULT get_Protocol(NET_FW_IP_PROTOCOL* protocol) = 0;
  virtual HRESULT put_Protocol(NET_FW_IP_PROTOCOL protocol) = 0;
  virtual HRESULT get_Scope(NET_FW_SCOPE* scope) = 0;
  virtual HRESULT put_Scope(NET_FW_SCOPE scope) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;
};

struct INetFwOpenPorts : IUnknown {
  virtual HRESULT get_Count(LONG* count) = 0;
  // Adds the entry, replacing one of the same port and protocol.
  virtual HRESULT Add(INetFwOpenPort* port) = 0;
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is no such entry.
  virtual HRESULT Remove(LONG port, NET_FW_IP_PROTOCOL protocol) = 0;
  virtual HRESULT Item(LONG port, NET_FW_IP_PROTOCOL protocol, INetFwOpenPort** entry) = 0;
};

struct INetFwAuthorizedApplication : IUnknown {
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_ProcessImageFileName(BSTR* path) = 0;
  virtual HRESULT put_ProcessImageFileName(BSTR path) = 0;
  virtual HRESULT get_Scope(NET_FW_SCOPE* scope) = 0;
  virtual HRESULT put_Scope(NET_FW_SCOPE scope) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;
};

struct INetFwAuthorizedApplications : IUnknown {
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT Add(INetFwAuthorizedApplication* app) = 0;
  virtual HRESULT Remove(BSTR path) = 0;
  virtual HRESULT Item(BSTR path, INetFwAuthorizedApplication** app) = 0;
};

struct INetFwProfile : IUnknown {
  virtual HRESULT get_FirewallEnabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT get_GloballyOpenPorts(INetFwOpenPorts** ports) = 0;
  virtual HRESULT get_AuthorizedApplications(INetFwAuthorizedApplications** apps) = 0;
};

struct INetFwPolicy : IUnknown {
  virtual HRESULT get_CurrentProfile(INetFwProfile** profile) = 0;
};

struct INetFwMgr : IUnknown {
  virtual HRESULT get_LocalPolicy(INetFwPolicy** policy) = 0;
};

// {304CE942-6E39-40D8-943A-B913C40C9CD4}
inline constexpr CLSID CLSID_NetFwMgr = {0x304CE942, 0x6E39, 0x40D8, {0x94, 0x3A, 0xB9, 0x13, 0xC4, 0x0C, 0x9C, 0xD4}};
// {F7898AF5-CAC4-4632-A2EC-DA06E5111AF2}
inline constexpr IID IID_INetFwMgr = {0xF7898AF5, 0xCAC4, 0x4632, {0xA2, 0xEC, 0xDA, 0x06, 0xE5, 0x11, 0x1A, 0xF2}};
// {0CA545C6-37AD-4A6C-BF92-9F7610067EF5}
inline constexpr CLSID CLSID_NetFwOpenPort = {
    0x0CA545C6, 0x37AD, 0x4A6C, {0xBF, 0x92, 0x9F, 0x76, 0x10, 0x06, 0x7E, 0xF5}};
// {E0483BA0-47FF-4D9C-A6D6-7741D0B195F7}
inline constexpr IID IID_INetFwOpenPort = {
    0xE0483BA0, 0x47FF, 0x4D9C, {0xA6, 0xD6, 0x77, 0x41, 0xD0, 0xB1, 0x95, 0xF7}};
// {EC9846B3-2762-4A6B-A214-6ACB603462D2}
inline constexpr CLSID CLSID_NetFwAuthorizedApplication = {
    0xEC9846B3, 0x2762, 0x4A6B, {0xA2, 0x14, 0x6A, 0xCB, 0x60, 0x34, 0x62, 0xD2}};
// {B5E64FFA-C2C5-444E-A301-FB5E00018050}
inline constexpr IID IID_INetFwAuthorizedApplication = {
    0xB5E64FFA, 0xC2C5, 0x444E, {0xA3, 0x01, 0xFB, 0x5E, 0x00, 0x01, 0x80, 0x50}};
