// The main window's menu bar: the form (entries, texts, shortcuts, tips), the wiring of every entry
// to its handler, the enable rules and the hover tips; and the view, window and help slots.
#include "app/Morvanta.h"

#include "app/ChangeProjectAction.h"
#include "app/FilterAction.h"
#include "app/MainView.h"
#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "filters/Filter.h"
#include "imaging/ImageSurface.h"
#include "items/ImageCanvasItem.h"
#include "tools/CommandGlue.h"
#include "tools/ToolRegistry.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QUrl>

#ifndef MORVANTA_WEBSITE
// Without a build definition the address is empty, so websiteAddress returns an empty string and
// updateActions turns off Contents, Tutorials and Visit Website with the reason "This build names
// no web site".
#define MORVANTA_WEBSITE ""
#endif

namespace {

// Translates in the "MainWindow" context, the same context the form tables mark with
// QT_TRANSLATE_NOOP, so the marked texts are found at run time. The filter and reason texts use
// the "Morvanta" context instead, through tr and reasonText.
QString tx(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// One entry of the form: object name, text, shortcuts ('|' between several), status tip, tool tip
// (empty: the framework's default), checkable and initially checked.
struct FormEntry
{
    // Object name of the QAction built for this entry. action(), FormLayout, HandlerEntries,
    // ToolEntries and the rules in updateActions find the entry by this exact string.
    const char* name;
    const char* text;
    // Either a key text, or one of the StandardUndo/StandardRedo pointers. shortcutsOf checks for
    // those two by pointer identity.
    const char* shortcut;
    const char* statusTip;
    const char* toolTip;
    // Only when this is true does setupMenuForm apply checked. A non-checkable action keeps the
    // framework default.
    bool checkable;
    bool checked;
};

// Undo and Redo take the platform's standard sequences instead of a text.
const char* const StandardUndo = "<undo>";
const char* const StandardRedo = "<redo>";

// setupMenuForm turns each row into a QAction owned by the window, in this order. The rows carry
// only object names and check state at that point. retranslateUi applies texts, tips and
// shortcuts, and applies them again on every language change.
const FormEntry FormEntries[] = {
    {"actionNew_Project", QT_TRANSLATE_NOOP("MainWindow", "New..."), "Ctrl+N",
     QT_TRANSLATE_NOOP("MainWindow", "Create a blank project"), "", false, false},
    {"actionOpen_Project", QT_TRANSLATE_NOOP("MainWindow", "Open..."), "Ctrl+O",
     QT_TRANSLATE_NOOP("MainWindow", "Open an existing image or project"), "", false, false},
    {"actionOpen_Onto_Layer", QT_TRANSLATE_NOOP("MainWindow", "Open Onto Layer..."), "",
     QT_TRANSLATE_NOOP("MainWindow", "Open an Image onto a New Layer"),
     QT_TRANSLATE_NOOP("MainWindow", "Open an Image onto a New Layer"), false, false},
    {"actionClose", QT_TRANSLATE_NOOP("MainWindow", "Close"), "Ctrl+W",
     QT_TRANSLATE_NOOP("MainWindow", "Close the current project"), "", false, false},
    {"actionClose_All", QT_TRANSLATE_NOOP("MainWindow", "Close All"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Close all open projects"), "", false, false},
    {"actionSave_Project", QT_TRANSLATE_NOOP("MainWindow", "Save"), "Ctrl+S",
     QT_TRANSLATE_NOOP("MainWindow", "Save the current project"),
     QT_TRANSLATE_NOOP("MainWindow", "Project has no unsaved changes"), false, false},
    {"actionSave_Project_As", QT_TRANSLATE_NOOP("MainWindow", "Save As..."), "Ctrl+Shift+S",
     QT_TRANSLATE_NOOP("MainWindow", "Save the current project to a new file"), "", false, false},
    {"actionPrint", QT_TRANSLATE_NOOP("MainWindow", "Print..."), "", "", "", false, false},
    {"actionPreferences", QT_TRANSLATE_NOOP("MainWindow", "Preferences..."), "", "", "", false, false},
    {"actionExit", QT_TRANSLATE_NOOP("MainWindow", "Exit"), "Ctrl+Q",
     QT_TRANSLATE_NOOP("MainWindow", "Close all open projects and quit Morvanta"), "", false, false},

    {"actionUndo", QT_TRANSLATE_NOOP("MainWindow", "Undo"), StandardUndo,
     QT_TRANSLATE_NOOP("MainWindow", "Undo the last action"), QT_TRANSLATE_NOOP("MainWindow", "Nothing to undo"),
     false, false},
    {"actionRedo", QT_TRANSLATE_NOOP("MainWindow", "Redo"), StandardRedo,
     QT_TRANSLATE_NOOP("MainWindow", "Redo the last action"), QT_TRANSLATE_NOOP("MainWindow", "Nothing to redo"),
     false, false},
    {"actionCut", QT_TRANSLATE_NOOP("MainWindow", "Cut"), "Ctrl+X",
     QT_TRANSLATE_NOOP("MainWindow", "Cut the selected pixels from the current layer"), "", false, false},
    {"actionCopy", QT_TRANSLATE_NOOP("MainWindow", "Copy"), "Ctrl+C",
     QT_TRANSLATE_NOOP("MainWindow", "Copy the selected pixels of the current layer to the clipboard"), "", false,
     false},
    {"actionCopy_Merged", QT_TRANSLATE_NOOP("MainWindow", "Copy Merged"), "Ctrl+Shift+C",
     QT_TRANSLATE_NOOP("MainWindow", "Copy the merged result of all layers to the clipboard"),
     QT_TRANSLATE_NOOP("MainWindow", "Copy Merged Layers"), false, false},
    {"actionPaste", QT_TRANSLATE_NOOP("MainWindow", "Paste"), "Ctrl+V",
     QT_TRANSLATE_NOOP("MainWindow", "Paste the clipboard contents to a new layer"), "", false, false},
    {"actionClear_Selection", QT_TRANSLATE_NOOP("MainWindow", "Fill Selection..."), "Del",
     QT_TRANSLATE_NOOP("MainWindow", "Fill the selected area with a color"), "", false, false},

    {"actionRotateScale", QT_TRANSLATE_NOOP("MainWindow", "Rotate/Scale"), "Ctrl+T",
     QT_TRANSLATE_NOOP("MainWindow", "Rotate, scale and translate the current layer"), "", false, false},
    {"actionPerspective", QT_TRANSLATE_NOOP("MainWindow", "Perspective"), "", "", "", false, false},
    {"actionSkew", QT_TRANSLATE_NOOP("MainWindow", "Skew"), "", "", "", false, false},
    {"actionFree_Transform", QT_TRANSLATE_NOOP("MainWindow", "Corner Pin"), "Ctrl+Shift+T",
     QT_TRANSLATE_NOOP("MainWindow", "Move each corner individually"), "", false, false},
    {"actionRotate_90", QT_TRANSLATE_NOOP("MainWindow", "Rotate 90° CW"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Rotate the current layer by 90° clockwise"), "", false, false},
    {"actionRotate_180", QT_TRANSLATE_NOOP("MainWindow", "Rotate 180°"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Rotate the current layer by 180°"), "", false, false},
    {"actionRotate_270", QT_TRANSLATE_NOOP("MainWindow", "Rotate 90° CCW"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Rotate the current layer by 90° counter-clockwise"), "", false, false},
    {"actionFlip_Horizontal", QT_TRANSLATE_NOOP("MainWindow", "Flip Horizontal"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Flip the current layer horizontally"), "", false, false},
    {"actionFlip_Vertical", QT_TRANSLATE_NOOP("MainWindow", "Flip Vertical"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Flip the current layer vertically"), "", false, false},

    {"actionResize_Image", QT_TRANSLATE_NOOP("MainWindow", "Resize Image..."), "Ctrl+Alt+I",
     QT_TRANSLATE_NOOP("MainWindow", "Scale the whole image up or down"), "", false, false},
    {"actionResize_Canvas", QT_TRANSLATE_NOOP("MainWindow", "Resize Canvas..."), "Ctrl+Alt+C",
     QT_TRANSLATE_NOOP("MainWindow", "Resize the canvas without scaling the image"), "", false, false},
    {"actionCrop_to_Selection", QT_TRANSLATE_NOOP("MainWindow", "Crop to Selection"), "", "", "", false, false},
    {"actionRotate_Canvas_90", QT_TRANSLATE_NOOP("MainWindow", "Rotate Canvas 90° CW"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Rotate the entire canvas by 90° clockwise"), "", false, false},
    {"actionRotate_Canvas_180", QT_TRANSLATE_NOOP("MainWindow", "Rotate Canvas 180°"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Rotate the entire canvas by 180°"), "", false, false},
    {"actionRotate_Canvas_270", QT_TRANSLATE_NOOP("MainWindow", "Rotate Canvas 90° CCW"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Rotate the entire canvas by 90° counter-clockwise"), "", false, false},
    {"actionFlip_Canvas_Horizontal", QT_TRANSLATE_NOOP("MainWindow", "Flip Canvas Horizontal"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Flip the entire canvas horizontally"), "", false, false},
    {"actionFlip_Canvas_Vertical", QT_TRANSLATE_NOOP("MainWindow", "Flip Canvas Vertical"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Flip the entire canvas vertically"), "", false, false},

    {"actionNew_Layer", QT_TRANSLATE_NOOP("MainWindow", "New Layer"), "Ctrl+Shift+N",
     QT_TRANSLATE_NOOP("MainWindow", "Create a new blank layer"), "", false, false},
    {"actionNew_Layer_From_Merged", QT_TRANSLATE_NOOP("MainWindow", "New Layer From Merged"), "Ctrl+Shift+E",
     QT_TRANSLATE_NOOP("MainWindow", "Create a new layer from the flattened image composite"), "", false, false},
    {"actionDuplicate_Layer", QT_TRANSLATE_NOOP("MainWindow", "Duplicate Layer"), "Ctrl+J",
     QT_TRANSLATE_NOOP("MainWindow", "Duplicate the current layer"), QT_TRANSLATE_NOOP("MainWindow", "No layer selected"),
     false, false},
    {"actionDelete_Layer", QT_TRANSLATE_NOOP("MainWindow", "Delete Layer"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Delete the current layer"), QT_TRANSLATE_NOOP("MainWindow", "No layer selected"),
     false, false},
    {"actionReveal_All", QT_TRANSLATE_NOOP("MainWindow", "Reveal All"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Add a mask to the current layer revealing it all"), "", false, false},
    {"actionHide_All", QT_TRANSLATE_NOOP("MainWindow", "Hide All"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Add a mask to the current layer hiding it all"), "", false, false},
    {"actionReveal_Selection", QT_TRANSLATE_NOOP("MainWindow", "Reveal Selection"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Add a mask to the current layer revealing just the selection"), "", false,
     false},
    {"actionHide_Selection", QT_TRANSLATE_NOOP("MainWindow", "Hide Selection"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Add a mask to the current layer hiding just the selection"), "", false, false},
    {"actionApply_Mask", QT_TRANSLATE_NOOP("MainWindow", "Apply Mask"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Bake the layer mask into the alpha channel of the layer"), "", false, false},
    {"actionDelete_Mask", QT_TRANSLATE_NOOP("MainWindow", "Delete Mask"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Remove the layer mask without applying it"), "", false, false},
    {"actionMerge_Down", QT_TRANSLATE_NOOP("MainWindow", "Merge Down"), "Ctrl+E",
     QT_TRANSLATE_NOOP("MainWindow", "Merge the current layer onto the layer beneath"), "", false, false},
    {"actionMerge_All_Layers", QT_TRANSLATE_NOOP("MainWindow", "Merge All Layers"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Merge all the layers together into a single one"), "", false, false},

    {"actionSelect_All", QT_TRANSLATE_NOOP("MainWindow", "Select All"), "Ctrl+A",
     QT_TRANSLATE_NOOP("MainWindow", "Select all pixels"), "", false, false},
    {"actionSelect_None", QT_TRANSLATE_NOOP("MainWindow", "Select None"), "Ctrl+D",
     QT_TRANSLATE_NOOP("MainWindow", "Deselect all pixels"),
     QT_TRANSLATE_NOOP("MainWindow", "Selection is already empty"), false, false},

    {"actionZoom_In", QT_TRANSLATE_NOOP("MainWindow", "Zoom In"), "Ctrl++|Ctrl+=",
     QT_TRANSLATE_NOOP("MainWindow", "Zoom in to the image"), "", false, false},
    {"actionZoom_Out", QT_TRANSLATE_NOOP("MainWindow", "Zoom Out"), "Ctrl+-",
     QT_TRANSLATE_NOOP("MainWindow", "Zoom out of the image"), "", false, false},
    {"actionZoom_Fit", QT_TRANSLATE_NOOP("MainWindow", "Zoom Fit Window"), "Ctrl+0",
     QT_TRANSLATE_NOOP("MainWindow", "Zoom the image to fit inside the view"),
     QT_TRANSLATE_NOOP("MainWindow", "Zoom image to fit window"), false, false},
    {"actionZoomActualPixels", QT_TRANSLATE_NOOP("MainWindow", "Zoom 1:1"), "Ctrl+1|Ctrl+Alt+0",
     QT_TRANSLATE_NOOP("MainWindow", "Zoom the image to actual pixel size"), "", false, false},
    {"actionShow_Grid", QT_TRANSLATE_NOOP("MainWindow", "Show Grid"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Display a grid over the image"), "", true, false},
    {"actionSnap_To_Grid", QT_TRANSLATE_NOOP("MainWindow", "Snap To Grid"), "",
     QT_TRANSLATE_NOOP("MainWindow", "Snap positions to grid vertices"), "", true, false},
    {"actionGrid_Options", QT_TRANSLATE_NOOP("MainWindow", "Grid Options..."), "", "", "", false, false},
    {"actionLayers", QT_TRANSLATE_NOOP("MainWindow", "Layers"), "K",
     QT_TRANSLATE_NOOP("MainWindow", "Show or hide the layers panel"), "", true, false},
    {"actionNavigator", QT_TRANSLATE_NOOP("MainWindow", "Navigator"), "N",
     QT_TRANSLATE_NOOP("MainWindow", "Show or hide the navigator"), "", true, true},

    {"actionFullscreen", QT_TRANSLATE_NOOP("MainWindow", "Full Screen"), "Ctrl+F11",
     QT_TRANSLATE_NOOP("MainWindow", "Toggle full screen mode"), "", true, false},
    {"actionNext_Project", QT_TRANSLATE_NOOP("MainWindow", "Next Project"), "Ctrl+Tab",
     QT_TRANSLATE_NOOP("MainWindow", "Switch to the next open project"), "", false, false},
    {"actionPrev_Project", QT_TRANSLATE_NOOP("MainWindow", "Previous Project"), "Ctrl+Shift+Tab",
     QT_TRANSLATE_NOOP("MainWindow", "Switch to the previous open project"), "", false, false},
    {"actionSelect_Project", QT_TRANSLATE_NOOP("MainWindow", "Show Projects"), "Ctrl+G",
     QT_TRANSLATE_NOOP("MainWindow", "Show all open projects"), "", false, false},

    {"actionContents", QT_TRANSLATE_NOOP("MainWindow", "Contents..."), "", "", "", false, false},
    {"actionTutorials", QT_TRANSLATE_NOOP("MainWindow", "Tutorials..."), "", "", "", false, false},
    {"actionAbout_Morvanta", QT_TRANSLATE_NOOP("MainWindow", "About Morvanta..."), "", "", "", false, false},
    {"actionVisit_Website", QT_TRANSLATE_NOOP("MainWindow", "Visit Website..."), "",
     QT_TRANSLATE_NOOP("MainWindow", "Visit the Morvanta website"), "", false, false},
};

// The menus: object name and title (menus in the bar first, in bar order).
struct FormMenu
{
    // Object name of a QMenu parented to the menu bar. retranslateUi and createMenus find the menu
    // through menuBar()->findChild with this name.
    const char* name;
    const char* title;
};

// setupMenuForm adds only the first ten rows to the bar, counted by a literal 10, so the bar menus
// must stay at the front. The rest are submenus that FormLayout or createMenus places inside other
// menus.
const FormMenu FormMenus[] = {
    {"menuFile", QT_TRANSLATE_NOOP("MainWindow", "&File")},
    {"menuEdit", QT_TRANSLATE_NOOP("MainWindow", "&Edit")},
    {"menuImage", QT_TRANSLATE_NOOP("MainWindow", "&Image")},
    {"menuLayer", QT_TRANSLATE_NOOP("MainWindow", "&Layer")},
    {"menuSelect", QT_TRANSLATE_NOOP("MainWindow", "&Select")},
    {"menuColor", QT_TRANSLATE_NOOP("MainWindow", "&Color")},
    {"menuEffects", QT_TRANSLATE_NOOP("MainWindow", "Effec&ts")},
    {"menuView", QT_TRANSLATE_NOOP("MainWindow", "&View")},
    {"menuWindow", QT_TRANSLATE_NOOP("MainWindow", "&Window")},
    {"menuHelp", QT_TRANSLATE_NOOP("MainWindow", "&Help")},
    {"menuRecent", QT_TRANSLATE_NOOP("MainWindow", "Recent")},
    {"menuTransform", QT_TRANSLATE_NOOP("MainWindow", "Transform")},
    {"menuNew_Adjustment_Layer", QT_TRANSLATE_NOOP("MainWindow", "New Adjustment Layer")},
    {"menuAdd_Mask", QT_TRANSLATE_NOOP("MainWindow", "Add Mask")},
    {"menuBlur", QT_TRANSLATE_NOOP("MainWindow", "Blur")},
    {"menuPainterly", QT_TRANSLATE_NOOP("MainWindow", "Painterly")},
    {"menuEnhance", QT_TRANSLATE_NOOP("MainWindow", "Enhance")},
    {"menuPhoto", QT_TRANSLATE_NOOP("MainWindow", "Photo")},
    {"menuLighting", QT_TRANSLATE_NOOP("MainWindow", "Lighting")},
    {"menuDistort", QT_TRANSLATE_NOOP("MainWindow", "Distort")},
    {"menuGenerate", QT_TRANSLATE_NOOP("MainWindow", "Generate")},
    {"menuUtility", QT_TRANSLATE_NOOP("MainWindow", "Utility")},
};

// Status tips for submenus, set by retranslateUi on the menu itself. A submenu with no row here
// keeps an empty status tip.
const struct
{
    const char* menu;
    const char* statusTip;
} SubmenuTips[] = {
    {"menuRecent", QT_TRANSLATE_NOOP("MainWindow", "Open a recent project")},
    {"menuTransform", QT_TRANSLATE_NOOP("MainWindow", "Apply a transform to the current layer")},
    {"menuAdd_Mask", QT_TRANSLATE_NOOP("MainWindow", "Add a mask to the current layer")},
    {"menuNew_Adjustment_Layer", QT_TRANSLATE_NOOP("MainWindow", "Create a new adjustment layer")},
};

// Layout of the menus: per menu the entries in order; "-" is a separator, "menu..." a submenu.
const struct
{
    // Must match a FormMenus name. setupMenuForm looks the menu up in its map and adds the items
    // to it in order.
    const char* menu;
    // Unused slots are zero-initialized null pointers, and setupMenuForm stops at the first null.
    // A menu with more than 23 items would need this bound raised, or the extra initializers would
    // fail to compile.
    const char* const items[24];
} FormLayout[] = {
    {"menuFile",
     {"actionNew_Project", "actionOpen_Project", "actionOpen_Onto_Layer", "menuRecent", "-", "actionClose",
      "actionClose_All", "-", "actionSave_Project", "actionSave_Project_As", "-", "actionPrint", "-",
      "actionPreferences", "-", "actionExit"}},
    {"menuEdit",
     {"actionUndo", "actionRedo", "-", "actionCut", "actionCopy", "actionCopy_Merged", "actionPaste",
      "actionClear_Selection", "-", "menuTransform"}},
    {"menuTransform",
     {"actionRotateScale", "actionPerspective", "actionSkew", "actionFree_Transform", "-", "actionRotate_90",
      "actionRotate_180", "actionRotate_270", "-", "actionFlip_Horizontal", "actionFlip_Vertical"}},
    {"menuImage",
     {"actionResize_Image", "actionResize_Canvas", "actionCrop_to_Selection", "-", "actionRotate_Canvas_90",
      "actionRotate_Canvas_180", "actionRotate_Canvas_270", "-", "actionFlip_Canvas_Horizontal",
      "actionFlip_Canvas_Vertical"}},
    {"menuLayer",
     {"actionNew_Layer", "menuNew_Adjustment_Layer", "actionNew_Layer_From_Merged", "actionDuplicate_Layer",
      "actionDelete_Layer", "-", "menuAdd_Mask", "actionApply_Mask", "actionDelete_Mask", "-", "actionMerge_Down",
      "actionMerge_All_Layers"}},
    {"menuAdd_Mask", {"actionReveal_All", "actionHide_All", "actionReveal_Selection", "actionHide_Selection"}},
    {"menuSelect", {"actionSelect_All", "actionSelect_None", "-"}},
    {"menuEffects",
     {"menuBlur", "menuPainterly", "menuEnhance", "menuPhoto", "menuLighting", "menuDistort", "menuGenerate",
      "menuUtility", "-"}},
    {"menuView",
     {"-", "actionZoom_In", "actionZoom_Out", "actionZoom_Fit", "actionZoomActualPixels", "-", "actionShow_Grid",
      "actionSnap_To_Grid", "actionGrid_Options", "-", "actionLayers", "actionNavigator"}},
    {"menuWindow",
     {"actionFullscreen", "-", "actionNext_Project", "actionPrev_Project", "actionSelect_Project", "-"}},
    {"menuHelp", {"actionContents", "actionTutorials", "-", "actionAbout_Morvanta", "actionVisit_Website"}},
};

// Entries whose handler another part of the editor installs (setActionHandler).
const char* const HandlerEntries[] = {"actionNew_Project", "actionClose_All",    "actionPrint",
                                      "actionPreferences", "actionClear_Selection", "actionResize_Image",
                                      "actionResize_Canvas", "actionGrid_Options", "actionAbout_Morvanta"};

// Entries that switch to a tool, found by class name when the rules are applied.
const struct
{
    // Object name of a form entry that switches tools. isPendingAction keeps the entry disabled
    // while this tool class is absent from the registry.
    const char* action;
    // Class name passed to ToolRegistry::tool. The matching
    // onTransform/onPerspective/onSkew/onFree slots use the same literal names.
    const char* toolClass;
} ToolEntries[] = {
    {"actionRotateScale", "BasicTransformTool"},
    {"actionPerspective", "PerspectiveTransformTool"},
    {"actionSkew", "SkewTransformTool"},
    {"actionFree_Transform", "FreeTransformTool"},
};

// Linear search over the four rows. A name with no row gives nullptr, which isPendingAction reads
// as "not a tool entry".
const char* toolClassOf(const QString& actionName)
{
    for (const auto& e : ToolEntries)
        if (actionName == QLatin1String(e.action)) return e.toolClass;
    return nullptr;
}

// True for the nine entries whose trigger goes through runActionHandler. isPendingAction uses it
// to keep them off until setActionHandler has stored a handler.
bool isHandlerEntry(const QString& actionName)
{
    for (const char* name : HandlerEntries)
        if (actionName == QLatin1String(name)) return true;
    return false;
}

// A filter row: menu, base text, filter class, shortcut, whether the text gains "..." (used while
// the registry has no such filter) and an object name (empty: made from the text).
struct FilterRow
{
    // Target menu's object name for Effects and Color rows. The value "-" marks a separator row,
    // and Selection rows ignore this field because createFilterRows passes a fixed menu.
    const char* menu;
    const char* text;
    // Filter class name handed to FilterAction or AdjustmentLayerAction. For adjustment rows it
    // also forms the object name, for example "actionNew_CurvesFilter_Layer".
    const char* className;
    const char* shortcut;
    bool dots;
    // Explicit object name. An empty value makes createFilterRows derive one with objectNameFor,
    // so "Sketch" would give "actionSketch" without the override.
    const char* objectName;
};

// Rows for the New Adjustment Layer submenu. createMenus reads only the menu marker, the text and
// the class name, so shortcut, dots and object name are unused here. A menu value of "-" produces
// a separator.
const FilterRow AdjustmentRows[] = {
    {"", QT_TRANSLATE_NOOP("Morvanta", "Quick Color"), "QuickColourFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Vibrance"), "SaturationFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Brightness/Contrast"), "BrightnessContrastFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Hue/Saturation"), "SaturationLightnessFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Curves"), "CurvesFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Levels"), "LevelsFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Colorize"), "ColouriseFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Monochrome"), "MonochromeFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Temperature"), "TemperatureFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Color Balance"), "ColourBalanceFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Replace Color"), "ReplaceColourFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Split Tone"), "SplitToneFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Cross Process"), "CrossProcessFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Photo Filter"), "PhotoFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Channel Mixer"), "ChannelMixFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Invert"), "InvertFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Threshold"), "ThresholdFilter", "", false, ""},
    {"-", "", "", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Vignette"), "VignetteFilter", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Film Grain"), "FilmGrainFilter", "", false, ""},
    {"-", "", "", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Color Fill"), "GenerateFill", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Gradient Fill"), "GenerateGradient", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Checker"), "GenerateChecker", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Grid"), "GenerateGrid", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Fractal Noise"), "GenerateFractalNoise", "", false, ""},
};

// Added to the Select menu after its layout items, through addMenuAction with the lock. They are
// not in m_filterActions, so updateActions gives them no filter refusal.
const FilterRow SelectionRows[] = {
    {"", QT_TRANSLATE_NOOP("Morvanta", "Feather Selection"), "FeatherSelectionFilter", "Ctrl+F", true, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Invert Selection"), "InvertSelectionFilter", "Shift+Ctrl+I", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Shrink/Expand Selection"), "ExpandSelectionFilter", "", true, ""},
    {"-", "", "", "", false, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Select By Color"), "SelectColourFilter", "", true, ""},
    {"", QT_TRANSLATE_NOOP("Morvanta", "Select From Channel"), "SelectFromChannelFilter", "", true, ""},
};

// Effects and Color filter rows. Each row is added to the menu named in its first field and is
// also registered in m_filterActions, so updateActions checks every one against the current
// layer's surface.
const FilterRow FilterRows[] = {
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Quick Color"), "QuickColourFilter", "Ctrl+R", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Vibrance"), "SaturationFilter", "", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Brightness/Contrast"), "BrightnessContrastFilter", "", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Hue/Saturation"), "SaturationLightnessFilter", "", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Curves"), "CurvesFilter", "Ctrl+M", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Levels"), "LevelsFilter", "Ctrl+L", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Colorize"), "ColouriseFilter", "", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Monochrome"), "MonochromeFilter", "", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Temperature"), "TemperatureFilter", "", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Color Balance"), "ColourBalanceFilter", "", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Replace Color"), "ReplaceColourFilter", "", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Split Tone"), "SplitToneFilter", "", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Cross Process"), "CrossProcessFilter", "", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Photo Filter"), "PhotoFilter", "", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Channel Mixer"), "ChannelMixFilter", "", true, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Invert"), "InvertFilter", "Ctrl+I", false, ""},
    {"menuColor", QT_TRANSLATE_NOOP("Morvanta", "Threshold"), "ThresholdFilter", "", true, ""},
    {"menuBlur", QT_TRANSLATE_NOOP("Morvanta", "Gaussian Blur"), "GaussianBlurFilter", "Ctrl+B", true, ""},
    {"menuBlur", QT_TRANSLATE_NOOP("Morvanta", "Surface Blur"), "SurfaceBlurFilter", "", true, ""},
    {"menuBlur", QT_TRANSLATE_NOOP("Morvanta", "Motion Blur"), "MotionBlurFilter", "", true, ""},
    {"menuBlur", QT_TRANSLATE_NOOP("Morvanta", "Radial Blur"), "RadialBlurFilter", "", true, ""},
    {"menuBlur", QT_TRANSLATE_NOOP("Morvanta", "Zoom Blur"), "ZoomBlurFilter", "", true, ""},
    {"menuBlur", QT_TRANSLATE_NOOP("Morvanta", "Tilt Shift"), "TiltShiftFilter", "", true, ""},
    {"menuBlur", QT_TRANSLATE_NOOP("Morvanta", "Vignette Blur"), "VignetteBlurFilter", "", true, ""},
    {"menuPainterly", QT_TRANSLATE_NOOP("Morvanta", "Brush Strokes"), "BrushStrokesFilter", "", true, ""},
    {"menuPainterly", QT_TRANSLATE_NOOP("Morvanta", "Paint Splatter"), "PaintSplatterFilter", "", true, ""},
    {"menuPainterly", QT_TRANSLATE_NOOP("Morvanta", "Charcoal"), "CharcoalFilter", "", true, ""},
    {"menuPainterly", QT_TRANSLATE_NOOP("Morvanta", "Charcoal and Chalk"), "CharcoalChalkFilter", "", true, ""},
    {"menuPainterly", QT_TRANSLATE_NOOP("Morvanta", "Squares"), "SquaresFilter", "", true, ""},
    {"menuPainterly", QT_TRANSLATE_NOOP("Morvanta", "Circles"), "CirclesFilter", "", true, ""},
    {"menuPainterly", QT_TRANSLATE_NOOP("Morvanta", "Halftone"), "HalftoneFilter", "", true, ""},
    {"menuPainterly", QT_TRANSLATE_NOOP("Morvanta", "Photocopy"), "PhotocopyFilter", "", true, ""},
    {"menuPainterly", QT_TRANSLATE_NOOP("Morvanta", "Sketch"), "SketchDistortFilter", "", true,
     "actionSketch_Distort"},
    {"menuEnhance", QT_TRANSLATE_NOOP("Morvanta", "Enhance Clarity"), "ClarityFilter", "", true, ""},
    {"menuEnhance", QT_TRANSLATE_NOOP("Morvanta", "Boost Detail"), "BoostDetailFilter", "", true, ""},
    {"menuEnhance", QT_TRANSLATE_NOOP("Morvanta", "Reduce Noise"), "DenoiseFilter", "", true, ""},
    {"menuEnhance", QT_TRANSLATE_NOOP("Morvanta", "Local Contrast"), "LocalContrastFilter", "", true, ""},
    {"menuEnhance", QT_TRANSLATE_NOOP("Morvanta", "Sharpen"), "UnsharpMaskFilter", "", true, ""},
    {"menuEnhance", QT_TRANSLATE_NOOP("Morvanta", "Smooth (Median)"), "HistogramFilter", "", true, ""},
    {"menuPhoto", QT_TRANSLATE_NOOP("Morvanta", "Film Grain"), "FilmGrainFilter", "", true, ""},
    {"menuPhoto", QT_TRANSLATE_NOOP("Morvanta", "Vignette"), "VignetteFilter", "", true, ""},
    {"menuPhoto", QT_TRANSLATE_NOOP("Morvanta", "Soften Skin"), "SmoothSkinFilter", "", true, ""},
    {"menuLighting", QT_TRANSLATE_NOOP("Morvanta", "Light Glow"), "LightGlowFilter", "", true, ""},
    {"menuLighting", QT_TRANSLATE_NOOP("Morvanta", "Light Leaks"), "LightLeaksFilter", "", true, ""},
    {"menuLighting", QT_TRANSLATE_NOOP("Morvanta", "Light Spots"), "LightSpotsFilter", "", true, ""},
    {"menuLighting", QT_TRANSLATE_NOOP("Morvanta", "Lens Flare"), "LensFlareFilter", "", true, ""},
    {"menuLighting", QT_TRANSLATE_NOOP("Morvanta", "Lens Bokeh"), "TextureOverlayFilter", "", true, ""},
    {"menuDistort", QT_TRANSLATE_NOOP("Morvanta", "Displace"), "DisplaceFilter", "", true, ""},
    {"menuDistort", QT_TRANSLATE_NOOP("Morvanta", "Frosted Glass"), "FrostedGlassFilter", "", true, ""},
    {"menuDistort", QT_TRANSLATE_NOOP("Morvanta", "Wave"), "WaveFilter", "", true, ""},
    {"menuDistort", QT_TRANSLATE_NOOP("Morvanta", "Scratch"), "ScratchDistortFilter", "", true, ""},
    {"menuDistort", QT_TRANSLATE_NOOP("Morvanta", "Splash"), "SplashDistortFilter", "", true, ""},
    {"menuDistort", QT_TRANSLATE_NOOP("Morvanta", "Pixelate"), "PixelateFilter", "", true, ""},
    {"menuGenerate", QT_TRANSLATE_NOOP("Morvanta", "Color Fill"), "GenerateFill", "", true, ""},
    {"menuGenerate", QT_TRANSLATE_NOOP("Morvanta", "Gradient Fill"), "GenerateGradient", "", true, ""},
    {"menuGenerate", QT_TRANSLATE_NOOP("Morvanta", "Checker"), "GenerateChecker", "", true, ""},
    {"menuGenerate", QT_TRANSLATE_NOOP("Morvanta", "Grid"), "GenerateGrid", "", true, ""},
    {"menuGenerate", QT_TRANSLATE_NOOP("Morvanta", "Fractal Noise"), "GenerateFractalNoise", "", true, ""},
    {"menuGenerate", QT_TRANSLATE_NOOP("Morvanta", "Generate Grunge"), "GrungifyFilter", "", true, ""},
    {"menuGenerate", QT_TRANSLATE_NOOP("Morvanta", "Drop Shadow"), "DropShadowFilter", "", true, ""},
    {"menuUtility", QT_TRANSLATE_NOOP("Morvanta", "High Pass"), "HighPassFilter", "", true, ""},
    {"menuUtility", QT_TRANSLATE_NOOP("Morvanta", "Tile"), "TileFilter", "", true, ""},
    {"menuUtility", QT_TRANSLATE_NOOP("Morvanta", "Reduce Jpeg Artifacts"), "ReduceJpegArtifactsFilter", "", true,
     ""},
};

// "action" and the text with every run of other characters than letters and digits made one '_'.
QString objectNameFor(const char* text)
{
    // "action" is six characters. The size test below therefore keeps leading punctuation from
    // producing "action_".
    QString name = QStringLiteral("action");
    bool gap = false;
    // Traced with "Smooth (Median)": the letters give "actionSmooth", the " (" run sets gap, and
    // "M" then adds "_". The closing ")" sets gap, but no letter follows, so the result is
    // "actionSmooth_Median" with no trailing underscore.
    for (const QChar c : QString::fromUtf8(text)) {
        if (c.isLetterOrNumber()) {
            // Inserts the separator only when a letter or digit follows the run.
            // "Brightness/Contrast" becomes "actionBrightness_Contrast", and a run of several
            // symbols still yields a single '_'.
            if (gap && name.size() > 6) name += QLatin1Char('_');
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

QList<QKeySequence> shortcutsOf(const char* shortcut)
{
    // Undo keeps only the first platform binding. value(0) on an empty list gives an empty
    // sequence rather than failing.
    if (shortcut == StandardUndo) return {QKeySequence::keyBindings(QKeySequence::Undo).value(0)};
    // Redo keeps every platform binding, so a platform with two redo keys gets both.
    if (shortcut == StandardRedo) return QKeySequence::keyBindings(QKeySequence::Redo);
    QList<QKeySequence> keys;
    // SkipEmptyParts makes an empty form shortcut produce an empty list, which clears the action's
    // shortcuts. "Ctrl++|Ctrl+=" splits only at '|', into "Ctrl++" and "Ctrl+=".
    const QStringList parts = QString::fromLatin1(shortcut).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    for (const QString& part : parts)
        keys << QKeySequence(tx(part.toLatin1().constData()));
    return keys;
}

// A menu never makes a disabled entry current, so the pointer resting on one emits no hovered
// signal: this watcher of the menus' pointer moves asks for the hover tip of the disabled entry under
// it (once per entry), so that the tip can say why the entry is off. The keys still pass over them.
class DisabledEntryTips : public QObject
{
public:
    // Parented to the window, so the window deletes the filter. setupMenuForm installs it on every
    // form menu.
    DisabledEntryTips(Morvanta* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only menus carry this filter, but any other watched object is let through unchanged.
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu) return false;
        if (event->type() == QEvent::MouseMove) {
            // actionAt returns null over padding, so moving from an entry onto a gap also resets
            // m_last.
            QAction* a = menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            // Only a change of entry counts. Moving the pointer within one disabled entry
            // therefore shows its tip once, not on every mouse move.
            if (a != m_last) {
                m_last = a;
                // Enabled entries are skipped because the menu's own hovered signal already
                // reaches onShowActionTip. Separators and submenu entries carry no reason to show.
                if (a && !a->isEnabled() && !a->isSeparator() && !a->menu()) m_window->showActionTip(a);
            }
        } else if (event->type() == QEvent::Hide || event->type() == QEvent::Leave) {
            // Clearing on Hide or Leave lets the same disabled entry show its tip again when the
            // menu reopens or the pointer comes back.
            m_last = nullptr;
        }
        // Never consumes the event, so the menu's own pointer handling, highlighting and keyboard
        // navigation run as usual.
        return false;
    }

private:
    Morvanta* m_window;
    // Last entry seen under the pointer, or null. It exists only to suppress repeats.
    QAction* m_last = nullptr;
};

// Why the rules disabled an entry: shown in place of its tool tip while it is off.
const char* const DisabledReasonProperty = "disabledReason";

// Uses the "Morvanta" context that the refusal texts are marked with.
QString reasonText(const char* text)
{
    return QCoreApplication::translate("Morvanta", text);
}

// Why a layer offers no surface to filter, for the tips of the filter entries.
QString filterRefusal(const Layer* layer, const ImageSurface* surface, const Filter* filter)
{
    // A missing layer is tested first, so the surface and filter are never examined without a
    // layer.
    if (!layer) return reasonText(QT_TRANSLATE_NOOP("Morvanta", "No layer selected"));
    // A null surface means the layer has nothing to paint on, and the layer type picks the
    // message. Any type not listed falls to the generic bitmap-and-mask text.
    if (!surface) {
        switch (layer->layerType()) {
        case Layer::LayerType_Adjustment:
            return reasonText(QT_TRANSLATE_NOOP("Morvanta",
                                                "Filters work on pixels: an adjustment layer has none. Select a bitmap layer"));
        case Layer::LayerType_Text:
            return reasonText(QT_TRANSLATE_NOOP("Morvanta",
                                                "Filters work on pixels: rasterize the text layer first"));
        case Layer::LayerType_CameraRaw:
            return reasonText(QT_TRANSLATE_NOOP("Morvanta",
                                                "Filters work on pixels: rasterize the camera raw layer first"));
        default:
            return reasonText(QT_TRANSLATE_NOOP("Morvanta", "Filters work on bitmap layers and layer masks"));
        }
    }
    // Only a surface reported as mono is refused, and only for a filter that declares no
    // monochrome support. A null filter skips this test, so a pending filter entry gets no reason
    // here.
    if (filter && !filter->supportsMonochrome() && surface->isMono())
        return reasonText(QT_TRANSLATE_NOOP("Morvanta", "This filter does not work on a layer mask"));
    // An empty string means the filter may run. enableWithReason turns this into an enabled entry
    // with no stored reason.
    return QString();
}

// Enables an entry, or disables it with the reason its hover tip gives.
void enableWithReason(QAction* a, const QString& reason)
{
    // A null action is ignored, so the rules can name entries that a build lacks.
    if (!a) return;
    // Enabled exactly when the reason is empty. The stored reason is what showActionTip displays
    // while the entry is off, and an empty reason clears any earlier one.
    a->setEnabled(reason.isEmpty());
    a->setProperty(DisabledReasonProperty, reason);
}

} // namespace

// Looks only at direct children. The form actions are created with the window as parent, which is
// why setupMenuForm's actions are found here.
QAction* Morvanta::action(const QString& objectName) const
{
    return findChild<QAction*>(objectName, Qt::FindDirectChildrenOnly);
}

// Must run before createMenus and retranslateUi, because both fetch the actions and menus by
// object name and dereference them without a null check.
void Morvanta::setupMenuForm()
{
    // Keeps an object name set earlier and supplies "MainWindow" only when none is set.
    if (objectName().isEmpty()) setObjectName(QStringLiteral("MainWindow"));
    setMinimumSize(800, 600);
    setWindowIcon(QIcon(QStringLiteral(":/UI/Qml/Images/Icons/AppIcon.png")));
    setStyleSheet(QStringLiteral(
        "QMenuBar { background: #282828; color: #d0d0d0; }"
        "QMenuBar::item { spacing: 10px; padding: 4px 8px; background: transparent; }"
        "QMenu { background: #303030; color: #e0e0e0; }"
        "QMenu::item { padding: 2px 25px 2px 20px; border: 2px solid transparent; }"
        "QMenu::item::selected::enabled { background: #404040; border-width: 2px; }"
        "QMenu::item::disabled { color: #a0a0a0; }"));

    // The actions are created with no text or shortcut. retranslateUi, called at the end, fills
    // those in from the same table.
    for (const FormEntry& e : FormEntries) {
        auto* a = new QAction(this);
        a->setObjectName(QLatin1String(e.name));
        a->setCheckable(e.checkable);
        if (e.checkable) a->setChecked(e.checked);
    }

    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));
    // Clears any sheet on the bar itself, so the window-level sheet set above is the one that
    // styles it.
    bar->setStyleSheet(QString());
    // Map from object name to menu, used here to place submenus by name. Every menu is parented to
    // the bar, so later findChild calls on the bar reach submenus as well.
    QHash<QString, QMenu*> menus;
    for (const FormMenu& m : FormMenus) {
        auto* menu = new QMenu(bar);
        menu->setObjectName(QLatin1String(m.name));
        menus.insert(menu->objectName(), menu);
    }
    // Adds the first ten FormMenus rows to the bar, in table order. Changing that table's order
    // changes the bar.
    for (int i = 0; i < 10; ++i)
        bar->addAction(menus.value(QLatin1String(FormMenus[i].name))->menuAction());
    // Menus with no layout row, such as Color, Recent and the effect submenus, start empty here.
    // The Select and Effects rows end with a separator so that createFilterRows appends its
    // entries below it.
    for (const auto& layout : FormLayout) {
        QMenu* menu = menus.value(QLatin1String(layout.menu));
        for (const char* item : layout.items) {
            // A null slot ends the list, because the fixed-size items array leaves its unused tail
            // null.
            if (!item) break;
            const QString name = QLatin1String(item);
            // Items are told apart by their text: "-" is a separator, a "menu" prefix is a submenu
            // looked up in the map, and anything else is a form action.
            if (name == QLatin1String("-"))
                menu->addSeparator();
            else if (name.startsWith(QLatin1String("menu")))
                menu->addAction(menus.value(name)->menuAction());
            else
                menu->addAction(action(name));
        }
    }
    // Kept for later use. The Window menu ends with a separator after the project entries.
    m_menuWindow = menus.value(QStringLiteral("menuWindow"));
    // The pointer over a disabled entry shows its hover tip too: why it is off.
    auto* tips = new DisabledEntryTips(this);
    // Watches every form menu, including the effect submenus, so disabled entries in them also
    // explain themselves.
    for (QMenu* menu : std::as_const(menus))
        menu->installEventFilter(tips);
    // Fills in all texts now, because the actions and menus were created bare.
    retranslateUi();
}

void Morvanta::retranslateUi()
{
    // Immediately replaced by updateWindowTitle below, which sets the project-specific title.
    setWindowTitle(tx("Morvanta"));
    // Every form entry exists after setupMenuForm, so action() is not null here.
    for (const FormEntry& e : FormEntries) {
        QAction* a = action(QLatin1String(e.name));
        a->setText(tx(e.text));
        // An empty form tip gives an empty QString, so the framework default applies instead of an
        // empty translation.
        a->setStatusTip(*e.statusTip ? tx(e.statusTip) : QString());
        a->setToolTip(*e.toolTip ? tx(e.toolTip) : QString());
        // Resets the shortcuts from the form each time, which also replaces the zoom shortcuts
        // that createMenus set directly.
        a->setShortcuts(shortcutsOf(e.shortcut));
    }
    for (const FormMenu& m : FormMenus)
        if (auto* menu = menuBar()->findChild<QMenu*>(QLatin1String(m.name))) menu->setTitle(tx(m.title));
    for (const auto& t : SubmenuTips)
        if (auto* menu = menuBar()->findChild<QMenu*>(QLatin1String(t.menu))) menu->setStatusTip(tx(t.statusTip));
    updateWindowTitle();
}

void Morvanta::changeEvent(QEvent* e)
{
    // The form actions may not exist yet when a language change arrives, and retranslateUi and
    // updateActions would dereference missing actions. Undo serves as the marker that the form was
    // built.
    if (e->type() == QEvent::LanguageChange && action(QStringLiteral("actionUndo"))) {
        retranslateUi();
        // Recomputes the enable state so that the stored disabled reasons are recreated in the new
        // language.
        updateActions();
    }
    QMainWindow::changeEvent(e);
}

void Morvanta::connectAction(QAction* a, std::function<void()> handler, bool lock)
{
    // The handler is moved into the lambda, and the bool argument that triggered carries for
    // checkable actions is ignored.
    connect(a, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    connect(a, &QAction::hovered, this, &Morvanta::onShowActionTip);
    // Every connected entry joins m_projectActionList, so updateActions turns it off without a
    // project unless it is also in m_noProjectActions.
    m_projectActionList << a;
    // Locked entries are forced off by updateActions while m_filterLocked is set, which happens
    // during a filter or adjustment edit.
    if (lock) m_filterLockedActions << a;
}

// Connects only the hover tip and no trigger handler. Entries added this way react to triggering
// only through connections made elsewhere.
void Morvanta::addMenuAction(QMenu* menu, QAction* a, bool lock)
{
    connect(a, &QAction::hovered, this, &Morvanta::onShowActionTip);
    menu->addAction(a);
    m_projectActionList << a;
    if (lock) m_filterLockedActions << a;
}

void Morvanta::addFilterMenuAction(QMenu* menu, QAction* a)
{
    // Filter entries are always locked, and only those added here join m_filterActions for the
    // per-layer filter refusal.
    addMenuAction(menu, a, true);
    m_filterActions << a;
}

// An empty handler removes the entry's handler. updateActions then runs because isPendingAction's
// answer for handler entries depends on whether a handler is stored.
void Morvanta::setActionHandler(const QString& objectName, std::function<void()> handler)
{
    if (handler)
        m_actionHandlers.insert(objectName, std::move(handler));
    else
        m_actionHandlers.remove(objectName);
    updateActions();
}

void Morvanta::runActionHandler(const QString& objectName)
{
    const auto it = m_actionHandlers.constFind(objectName);
    // An entry with no stored handler does nothing when triggered, although updateActions normally
    // keeps such entries disabled.
    if (it == m_actionHandlers.constEnd()) return;
    // A copy: the handler may replace itself.
    const std::function<void()> handler = it.value();
    handler();
}

// True for entries that cannot act yet, whatever the project state. updateActions disables them
// after all other rules, so no rule can turn them back on.
bool Morvanta::isPendingAction(QAction* a) const
{
    if (!a) return false;
    // A filter entry is pending while its FilterAction has no filter object.
    if (auto* f = qobject_cast<FilterAction*>(a)) return !f->filter();
    if (auto* adj = qobject_cast<AdjustmentLayerAction*>(a)) return !adj->isAvailable();
    const QString name = a->objectName();
    if (isHandlerEntry(name)) return !m_actionHandlers.contains(name);
    // Tool entries are pending when there is no registry or the registry does not know the class.
    // This keeps the transform slots, which dereference m_toolRegistry, from being reached without
    // one.
    if (const char* cls = toolClassOf(name)) return !m_toolRegistry || !m_toolRegistry->tool(cls);
    return false;
}

void Morvanta::createMenus()
{
    auto a = [this](const char* name) { return action(QLatin1String(name)); };
    // Wraps a member function pointer in a std::function bound to this window, so connectAction
    // can take slots and lambdas alike.
    auto slot = [this](void (Morvanta::*s)()) { return std::function<void()>([this, s] { (this->*s)(); }); };
    // Looks up the handler when the entry is triggered, not now. A handler installed later by
    // setActionHandler is used without reconnecting.
    auto handler = [this](const char* name) {
        const QString n = QLatin1String(name);
        return std::function<void()>([this, n] { runActionHandler(n); });
    };

    // File.
    connectAction(a("actionNew_Project"), slot(&Morvanta::onNewProject), true);
    connectAction(a("actionOpen_Project"), slot(&Morvanta::onOpenProject), true);
    connectAction(a("actionOpen_Onto_Layer"), slot(&Morvanta::onOpenImageOntoLayer), true);
    connectAction(a("actionClose"), slot(&Morvanta::onCloseProject), true);
    connectAction(a("actionClose_All"), handler("actionClose_All"), true);
    connectAction(a("actionSave_Project"), [this] { onSaveProject(); }, true);
    connectAction(a("actionSave_Project_As"), [this] { onSaveProjectAs(); }, true);
    connectAction(a("actionPrint"), handler("actionPrint"), true);
    connectAction(a("actionPreferences"), handler("actionPreferences"), true);
    connectAction(a("actionExit"), [this] { close(); }, true);
    // The sender of aboutToShow is a QMenu, not a QAction. onShowActionTip's cast therefore fails
    // and it only restores the arrow cursor.
    for (const char* name : {"menuRecent", "menuTransform", "menuNew_Adjustment_Layer", "menuAdd_Mask"})
        if (auto* menu = menuBar()->findChild<QMenu*>(QLatin1String(name)))
            connect(menu, &QMenu::aboutToShow, this, &Morvanta::onShowActionTip);

    // Edit, Transform and Image.
    connectAction(a("actionUndo"), slot(&Morvanta::onUndo), true);
    connectAction(a("actionRedo"), slot(&Morvanta::onRedo), true);
    connectAction(a("actionCut"), slot(&Morvanta::onCut), true);
    connectAction(a("actionCopy"), slot(&Morvanta::onCopy), true);
    connectAction(a("actionPaste"), slot(&Morvanta::onPaste), true);
    connectAction(a("actionCopy_Merged"), slot(&Morvanta::onCopyMerged), true);
    connectAction(a("actionClear_Selection"), handler("actionClear_Selection"), true);
    connectAction(a("actionRotateScale"), slot(&Morvanta::onTransformRotateScale), true);
    connectAction(a("actionPerspective"), slot(&Morvanta::onPerspectiveTransform), true);
    connectAction(a("actionSkew"), slot(&Morvanta::onSkewTransform), true);
    connectAction(a("actionFree_Transform"), slot(&Morvanta::onFreeTransform), true);
    connectAction(a("actionRotate_90"), slot(&Morvanta::onRotateSelection90), true);
    connectAction(a("actionRotate_180"), slot(&Morvanta::onRotateSelection180), true);
    connectAction(a("actionRotate_270"), slot(&Morvanta::onRotateSelection270), true);
    connectAction(a("actionFlip_Horizontal"), slot(&Morvanta::onFlipSelectionHorizontal), true);
    connectAction(a("actionFlip_Vertical"), slot(&Morvanta::onFlipSelectionVertical), true);
    connectAction(a("actionResize_Image"), handler("actionResize_Image"), true);
    connectAction(a("actionResize_Canvas"), handler("actionResize_Canvas"), true);
    connectAction(a("actionCrop_to_Selection"), slot(&Morvanta::onCropToSelection), true);
    connectAction(a("actionRotate_Canvas_90"), slot(&Morvanta::onRotateCanvas90), true);
    connectAction(a("actionRotate_Canvas_180"), slot(&Morvanta::onRotateCanvas180), true);
    connectAction(a("actionRotate_Canvas_270"), slot(&Morvanta::onRotateCanvas270), true);
    connectAction(a("actionFlip_Canvas_Horizontal"), slot(&Morvanta::onFlipCanvasHorizontal), true);
    connectAction(a("actionFlip_Canvas_Vertical"), slot(&Morvanta::onFlipCanvasVertical), true);

    // Layer.
    connectAction(a("actionNew_Layer"), slot(&Morvanta::onNewLayer), true);
    connectAction(a("actionNew_Layer_From_Merged"), slot(&Morvanta::onNewLayerFromMerged), true);
    connectAction(a("actionDuplicate_Layer"), slot(&Morvanta::onDuplicateLayer), true);
    connectAction(a("actionDelete_Layer"), slot(&Morvanta::onDeleteLayer), true);
    connectAction(a("actionReveal_All"), slot(&Morvanta::onAddMaskShowAll), true);
    connectAction(a("actionHide_All"), slot(&Morvanta::onAddMaskHideAll), true);
    connectAction(a("actionReveal_Selection"), slot(&Morvanta::onAddMaskShowSelection), true);
    connectAction(a("actionHide_Selection"), slot(&Morvanta::onAddMaskHideSelection), true);
    connectAction(a("actionDelete_Mask"), slot(&Morvanta::onDeleteMask), true);
    connectAction(a("actionApply_Mask"), slot(&Morvanta::onApplyMask), true);
    connectAction(a("actionMerge_Down"), slot(&Morvanta::onMergeDown), true);
    connectAction(a("actionMerge_All_Layers"), slot(&Morvanta::onFlatten), true);

    // Adjustment layers, Select, selection filters, Color and Effects.
    QMenu* adjustments = menuBar()->findChild<QMenu*>(QStringLiteral("menuNew_Adjustment_Layer"));
    for (const FilterRow& row : AdjustmentRows) {
        // Only the first character is tested. Adjustment rows leave the menu field empty, so "-"
        // can only mean a separator.
        if (*row.menu == '-') {
            adjustments->addSeparator();
            continue;
        }
        auto* adj = new AdjustmentLayerAction(this, tr(row.text), QLatin1String(row.className));
        // The name is built from the class name, not the text, so translating the text does not
        // change the object name.
        adj->setObjectName(QLatin1String("actionNew_") + QLatin1String(row.className) + QLatin1String("_Layer"));
        addMenuAction(adjustments, adj, true);
    }
    // Select All and Select None come before createFilterRows, so the selection filter rows land
    // below the separator that ends the Select menu's layout.
    connectAction(a("actionSelect_All"), slot(&Morvanta::onSelectAll), true);
    connectAction(a("actionSelect_None"), slot(&Morvanta::onSelectNone), true);
    createFilterRows();

    // View and Window: the zoom entries go to the canvas; none of these is locked by a filter edit.
    a("actionZoom_In")->setShortcuts({QKeySequence(tr("Ctrl++")), QKeySequence(tr("Ctrl+="))});
    a("actionZoomActualPixels")->setShortcuts({QKeySequence(tr("Ctrl+1")), QKeySequence(tr("Ctrl+Alt+0"))});
    // Zoom entries are connected without the lock. They stay usable during a filter edit, but they
    // are still disabled when no project is open.
    connectAction(a("actionZoom_In"), [this] { invokeCanvas("zoomIn"); }, false);
    connectAction(a("actionZoom_Out"), [this] { invokeCanvas("zoomOut"); }, false);
    connectAction(a("actionZoom_Fit"), [this] { invokeCanvas("zoomFit"); }, false);
    connectAction(a("actionZoomActualPixels"), [this] { invokeCanvas("zoomActualPixels"); }, false);
    connectAction(a("actionShow_Grid"), slot(&Morvanta::onToggleShowGrid), false);
    connectAction(a("actionSnap_To_Grid"), slot(&Morvanta::onToggleSnapToGrid), false);
    connectAction(a("actionGrid_Options"), slot(&Morvanta::onGridOptions), false);
    connectAction(a("actionLayers"), slot(&Morvanta::onToggleLayersPanel), false);
    connectAction(a("actionNavigator"), slot(&Morvanta::onToggleNavigator), false);
    connectAction(a("actionFullscreen"), slot(&Morvanta::onFullscreenToggled), false);
    // Project switching is locked while a filter or adjustment edit runs, unlike the view toggles
    // just above.
    connectAction(a("actionNext_Project"), slot(&Morvanta::selectNextProject), true);
    connectAction(a("actionPrev_Project"), slot(&Morvanta::selectPrevProject), true);
    connectAction(a("actionSelect_Project"), slot(&Morvanta::showProjectChooser), true);

    // Help.
    connectAction(a("actionContents"), slot(&Morvanta::onHelpContents), true);
    connectAction(a("actionTutorials"), slot(&Morvanta::onHelpTutorials), true);
    connectAction(a("actionAbout_Morvanta"), handler("actionAbout_Morvanta"), true);
    connectAction(a("actionVisit_Website"), slot(&Morvanta::onVisitWebsite), true);

    // These entries are re-enabled in the no-project branch of updateActions. Any entry not listed
    // here stays off until a project exists.
    for (const char* name : {"actionOpen_Project", "actionNew_Project", "actionPreferences", "actionExit",
                             "actionContents", "actionTutorials", "actionAbout_Morvanta", "actionVisit_Website",
                             "actionFullscreen"})
        m_noProjectActions << a(name);
    // Applies the rules once all entries are connected, so the menus open in a consistent state
    // before any project is loaded.
    updateActions();
}

void Morvanta::createFilterRows()
{
    QMenuBar* bar = menuBar();
    // fixedMenu overrides each row's menu field, and filterRows chooses between
    // addFilterMenuAction and a locked addMenuAction.
    auto addRows = [&](const FilterRow* rows, size_t count, QMenu* fixedMenu, bool filterRows) {
        for (size_t i = 0; i < count; ++i) {
            const FilterRow& row = rows[i];
            // For FilterRows the menu is found by its object name under the bar, for example
            // "menuBlur" inside Effects.
            QMenu* menu = fixedMenu ? fixedMenu : bar->findChild<QMenu*>(QLatin1String(row.menu));
            if (*row.menu == '-') {
                menu->addSeparator();
                continue;
            }
            // An empty shortcut text gives an empty key sequence. row.dots lets FilterAction add
            // "..." to its text, as the FilterRow comment describes.
            auto* f = new FilterAction(this, tr(row.text), QLatin1String(row.className),
                                       QKeySequence(tr(row.shortcut)), row.dots);
            // Most rows derive their name from the untranslated text. Only the Sketch row
            // overrides it, so two rows with the same text would get the same derived name.
            f->setObjectName(*row.objectName ? QString::fromLatin1(row.objectName) : objectNameFor(row.text));
            if (filterRows)
                addFilterMenuAction(menu, f);
            else
                addMenuAction(menu, f, true);
        }
    };
    // Selection rows are locked but kept out of m_filterActions, so they are not refused for
    // adjustment or text layers the way pixel filters are.
    addRows(SelectionRows, std::size(SelectionRows), bar->findChild<QMenu*>(QStringLiteral("menuSelect")), false);
    addRows(FilterRows, std::size(FilterRows), nullptr, true);
}

void Morvanta::updateActions()
{
    // Until setupMenuForm has run there are no actions to update, and the later action() calls
    // would return null.
    if (!action(QStringLiteral("actionUndo"))) return;
    for (QAction* a : std::as_const(m_projectActionList)) {
        // Starting point for each pass: enabled exactly when a project is open, with every earlier
        // reason cleared. The rules below only narrow this, and only the final lock loop can
        // re-enable.
        a->setEnabled(m_project != nullptr);
        a->setProperty(DisabledReasonProperty, QVariant());
    }
    if (!m_project) {
        // These entries are also in m_projectActionList, so this undoes the blanket disable above
        // for them alone.
        for (QAction* a : std::as_const(m_noProjectActions))
            a->setEnabled(true);
    } else {
        Layer* layer = m_project->currentLayer();
        // A null layer gives a null surface, and filterRefusal then reports "No layer selected"
        // for every filter entry.
        ImageSurface* surface = layer ? layer->paintSurface() : nullptr;
        for (QAction* a : std::as_const(m_filterActions)) {
            auto* f = qobject_cast<FilterAction*>(a);
            Filter* filter = f ? f->filter() : nullptr;
            enableWithReason(a, filterRefusal(layer, surface, filter));
        }
        // Runs only in the project branch, because applyLayerRules reads m_project without
        // checking it.
        applyLayerRules();
        // A shape still pending counts: the entry commits it before it acts.
        const bool hasSelection = !m_project->selection()->isClear() || m_glue->selectionShapePending();
        // Set without a reason. showActionTip then falls back to the form's tool tip, so a
        // disabled Select None shows "Selection is already empty".
        action(QStringLiteral("actionSelect_None"))->setEnabled(hasSelection);
        action(QStringLiteral("actionCrop_to_Selection"))->setEnabled(hasSelection);
        // Save needs a file name or unsaved changes, whatever ran last; an edit still pending (a
        // slider just let go) is an unsaved change, saved as its own step.
        action(QStringLiteral("actionSave_Project"))
            ->setEnabled(m_project->filename().isEmpty() || !m_project->undoStack()->isClean() ||
                         m_glue->hasPendingChange());
    }
    // The help pages need the build's web site.
    if (websiteAddress().isEmpty()) {
        // Applied whether or not a project is open. It overrides the no-project branch, which
        // enabled Contents, Tutorials and Visit Website.
        const QString why = reasonText(QT_TRANSLATE_NOOP("Morvanta", "This build names no web site"));
        for (const char* name : {"actionContents", "actionTutorials", "actionVisit_Website"})
            enableWithReason(action(QLatin1String(name)), why);
    }
    // Entries waiting for a piece stay off in every state.
    for (QAction* a : std::as_const(m_projectActionList))
        if (isPendingAction(a)) a->setEnabled(false);
    // A filter or adjustment edit keeps its lock, even when a command runs during the edit.
    for (QAction* a : std::as_const(m_filterLockedActions)) {
        // With the lock on, every locked entry goes off even if the rules above enabled it. With
        // the lock off, entries added by connectAction or addMenuAction are in both lists, so the
        // else branch leaves the states set above as they are.
        if (m_filterLocked)
            a->setEnabled(false);
        else if (!m_projectActionList.contains(a))
            a->setEnabled(true);
    }
}

// Layer and mask entries that have nothing to act on are off, with the reason as their tip.
void Morvanta::applyLayerRules()
{
    // May be null. layerRefusal then gives "No layer selected" for every listed entry except Merge
    // All Layers, which depends only on the layer count.
    Layer* layer = m_project->currentLayer();
    // Only these six entries get layer rules. Other Layer-menu entries, such as the mask-adding
    // ones, stay enabled whenever a project exists.
    for (const char* name : {"actionDelete_Layer", "actionDuplicate_Layer", "actionMerge_Down",
                             "actionMerge_All_Layers", "actionApply_Mask", "actionDelete_Mask"})
        enableWithReason(action(QLatin1String(name)), layerRefusal(QLatin1String(name), layer));
}

QString Morvanta::layerActionRefusal(const QString& actionName, int layerIdx) const
{
    // Checked before m_project->layers(), since layerRefusal would dereference m_project without a
    // check.
    if (!m_project) return reasonText(QT_TRANSLATE_NOOP("Morvanta", "No layer selected"));
    const QList<Layer*>& layers = m_project->layers();
    // An index outside the list, such as -1, becomes a null layer rather than an out-of-range
    // access.
    Layer* layer = layerIdx >= 0 && layerIdx < layers.size() ? layers.at(layerIdx) : nullptr;
    return layerRefusal(actionName, layer);
}

QString Morvanta::layerRefusal(const QString& actionName, Layer* layer) const
{
    const QList<Layer*>& layers = m_project->layers();
    const QString noLayer = reasonText(QT_TRANSLATE_NOOP("Morvanta", "No layer selected"));
    const QString noMask = reasonText(QT_TRANSLATE_NOOP("Morvanta", "The current layer has no mask"));

    // Tested before the null-layer check, so Merge All Layers depends only on the count: one layer
    // or none refuses, two or more allow.
    if (actionName == QLatin1String("actionMerge_All_Layers"))
        return layers.size() <= 1 ? reasonText(QT_TRANSLATE_NOOP("Morvanta", "The image has only one layer"))
                                  : QString();
    if (!layer) return noLayer;
    // With one layer the current layer cannot be deleted. An empty list also refuses, but the
    // null-layer check above normally catches that first.
    if (actionName == QLatin1String("actionDelete_Layer"))
        return layers.size() <= 1
                   ? reasonText(QT_TRANSLATE_NOOP("Morvanta", "The only layer of an image cannot be deleted"))
                   : QString();
    if (actionName == QLatin1String("actionMerge_Down")) {
        // Layers run from the top: the one below comes next in the list.
        const int index = m_project->getLayerIndex(layer);
        // With three layers and the current one at index 2, index + 1 is 3, which is not below 3,
        // so there is no layer below. An index of -1 for a layer not found also yields none.
        Layer* below = index >= 0 && index + 1 < layers.size() ? layers.at(index + 1) : nullptr;
        if (!below) return reasonText(QT_TRANSLATE_NOOP("Morvanta", "There is no layer below to merge onto"));
        // The target must be a paint-type layer that also has a pixel surface. Any other type
        // below refuses even when the current layer is a bitmap.
        if (below->layerType() != Layer::LayerType_Paint || !below->pixelSurface())
            return reasonText(QT_TRANSLATE_NOOP("Morvanta", "The layer below is not a bitmap layer"));
        return QString();
    }
    if (actionName == QLatin1String("actionApply_Mask")) {
        // A missing mask is reported before the surface test, so a text layer without a mask gets
        // the no-mask reason.
        if (!layer->hasMask()) return noMask;
        if (!layer->pixelSurface())
            return reasonText(QT_TRANSLATE_NOOP("Morvanta", "Only a bitmap layer's mask can be applied"));
        return QString();
    }
    // Any other action name passed in is allowed by returning an empty string.
    if (actionName == QLatin1String("actionDelete_Mask")) return layer->hasMask() ? QString() : noMask;
    return QString();
}

void Morvanta::onShowActionTip()
{
    // Also serves the submenus' aboutToShow, whose sender is a QMenu. That path only resets the
    // cursor.
    if (auto* a = qobject_cast<QAction*>(sender()))
        showActionTip(a);
    else
        setArrowCursor();
}

void Morvanta::showActionTip(QAction* a)
{
    const bool enabled = a->isEnabled();
    // Empty when updateActions set the state without a reason, or when the entry is enabled.
    const QString reason = a->property(DisabledReasonProperty).toString();
    // Enabled shows the status tip. Disabled shows the stored reason, or else the form tool tip;
    // Save disabled for a clean, named project therefore shows "Project has no unsaved changes".
    // The second argument marks the tip as explaining a disabled entry.
    showStatusTip(enabled ? a->statusTip() : !reason.isEmpty() ? reason : a->toolTip(), !enabled);
    setArrowCursor();
}

void Morvanta::updateWindowTitle()
{
    // Without a project the title is the plain application name, untranslated, unlike
    // retranslateUi's tx("Morvanta").
    if (!m_project) {
        setWindowTitle(QStringLiteral("Morvanta"));
        return;
    }
    // Keeps only the last path component, so a project saved as ".../photo.png" gives "photo.png".
    QString name = QFileInfo(m_project->filename()).fileName();
    if (name.isEmpty()) name = tr("Untitled");
    const UndoStack* history = m_project->undoStack();
    // Compares the stack's current index with its clean index, so undoing back to the saved point
    // removes the mark. "photo.png" with unsaved steps becomes "photo.png* - Morvanta".
    if (history->index() != history->cleanIndex()) name += QLatin1Char('*');
    setWindowTitle(name + QStringLiteral(" - Morvanta"));
}

// ---- Transform tools ----

void Morvanta::onTransformRotateScale()
{
    // No tool is set when the registry lacks the class. updateActions keeps this entry disabled in
    // that case through isPendingAction, and does so for a null registry too.
    if (Tool* t = m_toolRegistry->tool("BasicTransformTool")) setTool(t);
}

void Morvanta::onFreeTransform()
{
    if (Tool* t = m_toolRegistry->tool("FreeTransformTool")) setTool(t);
}

void Morvanta::onPerspectiveTransform()
{
    if (Tool* t = m_toolRegistry->tool("PerspectiveTransformTool")) setTool(t);
}

void Morvanta::onSkewTransform()
{
    if (Tool* t = m_toolRegistry->tool("SkewTransformTool")) setTool(t);
}

// ---- View, window and help ----

void Morvanta::onToggleShowGrid()
{
    // Triggering a checkable action has already flipped its check mark, so this reads the new
    // state. Without a canvas the mark changes but nothing else does.
    if (m_canvas) m_canvas->setShowGrid(action(QStringLiteral("actionShow_Grid"))->isChecked());
}

void Morvanta::onToggleSnapToGrid()
{
    if (m_canvas) m_canvas->setSnapToGrid(action(QStringLiteral("actionSnap_To_Grid"))->isChecked());
}

void Morvanta::onGridOptions()
{
    // Runs whatever handler another part of the editor installed, and does nothing if none is
    // installed.
    runActionHandler(QStringLiteral("actionGrid_Options"));
    if (!m_canvas) return;
    // Copies the canvas's grid state back into the two check marks, since the options handler may
    // have changed it.
    action(QStringLiteral("actionShow_Grid"))->setChecked(m_canvas->showGrid());
    action(QStringLiteral("actionSnap_To_Grid"))->setChecked(m_canvas->snapToGrid());
}

void Morvanta::onToggleLayersPanel()
{
    // Flips the window's stored flag, not the action's check mark, so repeated triggers alternate
    // from the stored state.
    setIsLayersPanelVisible(!m_isLayersPanelVisible);
}

void Morvanta::onToggleNavigator()
{
    setIsNavVisible(!m_isNavVisible);
}

void Morvanta::onFullscreenToggled()
{
    // Adds or removes only the full-screen flag, leaving other state bits, such as maximized, as
    // they were.
    if (action(QStringLiteral("actionFullscreen"))->isChecked())
        setWindowState(windowState() | Qt::WindowFullScreen);
    else
        setWindowState(windowState() & ~Qt::WindowFullScreen);
}

QString Morvanta::websiteAddress()
{
    // StrictMode makes a malformed address invalid instead of repairing it.
    const QUrl url(QString::fromUtf8(MORVANTA_WEBSITE), QUrl::StrictMode);
    // Only a valid https address with a host is accepted. An http address, or one with no host,
    // gives an empty string, and that empty string is what disables the help entries.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return QString();
    // Returns the parsed and normalized form, not the raw build text.
    return url.toString();
}

namespace {

void openWebPage(const QString& path)
{
    // No usable address means nothing opens. updateActions also keeps the help entries off in that
    // case.
    const QString base = Morvanta::websiteAddress();
    if (base.isEmpty()) return;
    QUrl url(base);
    if (!path.isEmpty()) {
        QString p = url.path();
        // A base path of "" becomes "/", giving "/docs". A base path of "/guide" becomes
        // "/guide/", giving "/guide/docs", so the page is placed under the base path rather than
        // replacing its last segment.
        if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
        url.setPath(p + path);
    }
    // Hands the URL to the desktop's default handler, and the boolean result is ignored.
    QDesktopServices::openUrl(url);
}

} // namespace

void Morvanta::onHelpContents()
{
    // Opens the "docs" page under the build's address, with the path joined as in openWebPage.
    openWebPage(QStringLiteral("docs"));
}

void Morvanta::onHelpTutorials()
{
    // Opens the "tutorials" page under the build's address, with the path joined as in
    // openWebPage.
    openWebPage(QStringLiteral("tutorials"));
}

void Morvanta::onVisitWebsite()
{
    // An empty path opens the base address unchanged.
    openWebPage(QString());
}
