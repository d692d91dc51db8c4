// A site described in an ini file, turned into the configuration tree of a setup file
// and the pictures of its group file.
//
//   [Site]       Title, WorldWidth, Background (member name), OptionFlag,
//                Devices (section names, in order), Templates (section names)
//   [Map]        the background picture: Picture=<BMP file beside the ini>, or drawn by
//                us from Width, Height, Ground, Fence, Road<n>, Building<n>, Zone<n>
//   [<device>]   Type, Name, X, Y, the fields of its class, and Pin0, Pin1... each
//                "<pin type> [#number] [set=n] [extra=n] [max=n] ["name"] [> Dev:pin, ...]"
//                A link is written on both pins; a pin with more than one link accepts
//                any number unless max says otherwise.
//   [<template>] Title, Member, Picture (file or "draw"), Points = "x,y,name; ..."
#pragma once

#include "site/config/ObjectFactory.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace setupwriter {

struct SitePicture
{
    std::string member;       // name in the group file
    std::vector<uint8_t> bmp; // the picture's bytes
};

struct SiteDescription
{
    std::unique_ptr<OFNS::CObjectFactory> factory;
    std::vector<SitePicture> pictures;
};

// False with a message naming the section and key at fault.
bool BuildSite(const std::string& iniPath, SiteDescription& site, std::string& error);
bool BuildSiteFromText(const std::string& iniText, const std::string& baseDir, SiteDescription& site,
                       std::string& error);

// The setup file (nine bits to the byte) and its group file beside it ("<path>.grp"),
// each written under a temporary name and renamed into place.
bool WriteSite(const SiteDescription& site, const std::string& setupPath, std::string& error);
// The logical bytes of the setup file, before the nine-bit packing.
std::vector<uint8_t> StoreSetup(OFNS::CObjectFactory& factory);

} // namespace setupwriter
