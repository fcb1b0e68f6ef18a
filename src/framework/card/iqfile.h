#pragma once
// Image-tuning files of the image signal processor, installed into /tmp for the camera stack
// from the card's /mnt/sdcard/IQ/ or the built-in /vexmora/etc/IQ/; and two TinyXML-2
// helpers for an element's "variable" attribute.

namespace tinyxml2 {
class XMLElement;
}

// Status of a copy that did not happen, as the shell reports a failed cp.
constexpr int kIQCopyFailed = 1 << 8;

// Installs the variant of mode (0 SD1_, 1 NUM_, 2 PRO_, 3 NV_, 4 the plain name) of
// jxf22_LA6111PA.xml as /tmp/jxf22_LA6111PA.xml, printing the copy command first. A card file
// must be well-formed XML of at most 1 MiB; the target is replaced whole, never half written. 0; kIQCopyFailed when the source is missing or refused (the
// previous file stays); -1 for a mode outside 0..4 (nothing copied).
int IQfileSet(int mode);

// The start-up choice: mode 4 with a card tuning folder, else the NAND front-camera
// brightness. As IQfileSet.
int IQfileCall();

// 1 when root's first child element named tag exists and its attribute "variable" reads as
// an integer (stored into value), else 0. other is not used.
int getElementValue(tinyxml2::XMLElement* root, tinyxml2::XMLElement* other, const char* tag, int* value);

// Sets the attribute "variable" of root's first child element named tag. 1, or 0 when there
// is no such child. other is not used.
int setElementValue(tinyxml2::XMLElement* root, tinyxml2::XMLElement* other, const char* tag, const int* value);
