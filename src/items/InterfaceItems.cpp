/*
 * Registers the interface items with the declarative engine, so that a document importing uri at
 * version 1.0 can use them under the quoted names.
 */
#include "items/InterfaceItems.h"

#include "imaging/Gradient.h"
#include "items/GradientPreviewItem.h"

#include "items/ColourPicker.h"
#include "items/CurveEditorItem.h"
#include "items/DropDownItem.h"
#include "items/HistogramItem.h"
#include "items/ImagePreviewItem.h"
#include "items/InfoOverlay.h"
#include "items/MouseWheelArea.h"
#include "items/NavigatorItem.h"
#include "items/ProgressDisplayItem.h"

#include <QtQml/qqml.h>

void registerInterfaceItemTypes(const char* uri)
{
    // The quoted names are what documents use, and several of them differ from the class names.
    qmlRegisterType<GradientPreviewItem>(uri, 1, 0, "GradientPreview");
    qmlRegisterType<MouseWheelArea>(uri, 1, 0, "WheelArea");
    qmlRegisterType<NavigatorItem>(uri, 1, 0, "Navigator");
    qmlRegisterType<ColourPicker>(uri, 1, 0, "ColourPicker");
    qmlRegisterType<HueSaturationPicker>(uri, 1, 0, "HueSaturationPicker");
    qmlRegisterType<ImagePreviewItem>(uri, 1, 0, "ImagePreview");
    qmlRegisterType<DropDownItem>(uri, 1, 0, "DropDown");
    qmlRegisterType<InfoItem>(uri, 1, 0, "InfoItem");
    qmlRegisterType<HistogramItem>(uri, 1, 0, "HistogramItem");
    qmlRegisterType<CurveEditorItem>(uri, 1, 0, "CurveEditor");
    qmlRegisterType<ProgressDisplayItem>(uri, 1, 0, "ProgressRing");
    // Documents can refer to InfoWidget but cannot create one.
    qmlRegisterUncreatableType<InfoWidget>(uri, 1, 0, "InfoWidget", QString());
}
