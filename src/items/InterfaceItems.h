#pragma once

// Registers the interface items in the module uri, version 1.0: "WheelArea", "Navigator",
// "ColourPicker", "HueSaturationPicker", "ImagePreview", "DropDown", "InfoItem", "HistogramItem",
// "CurveEditor" and "ProgressRing" (creatable) and "InfoWidget" (not creatable).
void registerInterfaceItemTypes(const char* uri);
