import QtQuick
import Morvanta 1.0

// The blend modes offered by combo boxes, in menu order; "---" entries are separators.
ListModel {
    ListElement { name: "Normal"; mode: Layer.BlendMode_Normal }
    ListElement { name: "---"; mode: -1 }
    ListElement { name: "Multiply"; mode: Layer.BlendMode_Multiply }
    ListElement { name: "Linear Burn"; mode: Layer.BlendMode_LinearBurn }
    ListElement { name: "Color Burn"; mode: Layer.BlendMode_ColourBurn }
    ListElement { name: "Darken"; mode: Layer.BlendMode_Darken }
    ListElement { name: "---"; mode: -1 }
    ListElement { name: "Screen"; mode: Layer.BlendMode_Screen }
    ListElement { name: "Add"; mode: Layer.BlendMode_Add }
    ListElement { name: "Color Dodge"; mode: Layer.BlendMode_ColourDodge }
    ListElement { name: "Lighten"; mode: Layer.BlendMode_Lighten }
    ListElement { name: "---"; mode: -1 }
    ListElement { name: "Overlay"; mode: Layer.BlendMode_Overlay }
    ListElement { name: "Soft Light"; mode: Layer.BlendMode_SoftLight }
    ListElement { name: "Hard Light"; mode: Layer.BlendMode_HardLight }
    ListElement { name: "Linear Light"; mode: Layer.BlendMode_LinearLight }
    ListElement { name: "Pin Light"; mode: Layer.BlendMode_PinLight }
    ListElement { name: "Vivid Light"; mode: Layer.BlendMode_VividLight }
    ListElement { name: "---"; mode: -1 }
    ListElement { name: "Subtract"; mode: Layer.BlendMode_Subtract }
    ListElement { name: "Difference"; mode: Layer.BlendMode_Difference }
    ListElement { name: "Exclusion"; mode: Layer.BlendMode_Exclusion }
    ListElement { name: "---"; mode: -1 }
    ListElement { name: "Luminance"; mode: Layer.BlendMode_Luminance }
    ListElement { name: "Color"; mode: Layer.BlendMode_Colour }
}
