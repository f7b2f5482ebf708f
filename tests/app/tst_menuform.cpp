// The menu bar as a whole: every entry's place, name, texts, shortcuts, tips, checkable state and lock
// membership; the enable rules over the editor's states; hover tips; entries still waiting for their
// piece; the window title and the Window menu's project entries.
#include "app/FilterAction.h"
#include "app/FilterEditor.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/layers/AdjustmentLayer.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/layers/TextLayer.h"
#include "document/Tool.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "document/commands/LayerMaskCommands.h"
#include "effects/EffectsRegistry.h"
#include "filters/Filter.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageSurface.h"
#include "imaging/TextureCache.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/Resources.h"
#include "tools/ToolRegistry.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <FreeImage.h>

namespace {

// Every entry of the form: object name, text, shortcuts ('|' between several), status tip, tool tip
// (empty: the text without mnemonic and trailing dots), checkable, checked, locked, rule.
// Rules: A with or without a project; B the same, never locked; P needs a project; V needs a project,
// never locked; S needs a project and a selection; F the Save rule; W waits for its piece; L needs a
// project and a layer (or mask) it can act on; H like A, but only when the build names a web site.
struct Entry
{
    // Object name the window gives the action; every test finds the action through it, so renaming
    // the action on the window side breaks every row of that entry.
    const char* name;
    // Expected text, compared verbatim and read as UTF-8 so the degree signs in the rotate entries
    // match.
    const char* text;
    // Empty means no shortcut at all; "<undo>" and "<redo>" stand for the platform's standard
    // bindings and are resolved by expectedKeys, so these two rows hold on every platform.
    const char* keys;
    // Status tip; hovering an enabled entry emits exactly this string, so an empty value means an
    // enabled hover reports an empty, non-error tip.
    const char* status;
    // A non-empty value is the reason shown as an error when the entry is disabled and hovered; an
    // empty value means the tool tip must equal defaultToolTip of the text, e.g. "Save As..."
    // gives "Save As".
    const char* tip;
    // Compared with isCheckable; only the view panels, the grid toggles and full screen set it.
    bool checkable;
    // Initial check state in the shared window, whose settings were cleared first; only Navigator
    // starts checked.
    bool checked;
    // Membership in filterLockedActions, the set switched off while a filter edit runs; the view
    // entries and full screen are the only ones left out.
    bool locked;
    // One letter from the key above; enableRules switches on it to compute the expected enabled
    // state, and any letter it does not know expects the entry off.
    char rule;
};

// The fixed entries; entryCount insists on exactly 65 rows, so adding a plain action to the window
// means adding a row here. Menu order lives in Layout, not in this table.
const Entry Entries[] = {
    {"actionNew_Project", "New...", "Ctrl+N", "Create a blank project", "", false, false, true, 'A'},
    {"actionOpen_Project", "Open...", "Ctrl+O", "Open an existing image or project", "", false, false, true, 'A'},
    {"actionOpen_Onto_Layer", "Open Onto Layer...", "", "Open an Image onto a New Layer",
     "Open an Image onto a New Layer", false, false, true, 'P'},
    {"actionClose", "Close", "Ctrl+W", "Close the current project", "", false, false, true, 'P'},
    {"actionClose_All", "Close All", "", "Close all open projects", "", false, false, true, 'P'},
    {"actionSave_Project", "Save", "Ctrl+S", "Save the current project", "Project has no unsaved changes", false,
     false, true, 'F'},
    {"actionSave_Project_As", "Save As...", "Ctrl+Shift+S", "Save the current project to a new file", "", false,
     false, true, 'P'},
    {"actionPrint", "Print...", "", "", "", false, false, true, 'P'},
    {"actionPreferences", "Preferences...", "", "", "", false, false, true, 'A'},
    {"actionExit", "Exit", "Ctrl+Q", "Close all open projects and quit Morvanta", "", false, false, true, 'A'},
    {"actionUndo", "Undo", "<undo>", "Undo the last action", "Nothing to undo", false, false, true, 'P'},
    {"actionRedo", "Redo", "<redo>", "Redo the last action", "Nothing to redo", false, false, true, 'P'},
    {"actionCut", "Cut", "Ctrl+X", "Cut the selected pixels from the current layer", "", false, false, true, 'P'},
    {"actionCopy", "Copy", "Ctrl+C", "Copy the selected pixels of the current layer to the clipboard", "", false,
     false, true, 'P'},
    {"actionCopy_Merged", "Copy Merged", "Ctrl+Shift+C", "Copy the merged result of all layers to the clipboard",
     "Copy Merged Layers", false, false, true, 'P'},
    {"actionPaste", "Paste", "Ctrl+V", "Paste the clipboard contents to a new layer", "", false, false, true, 'P'},
    {"actionClear_Selection", "Fill Selection...", "Del", "Fill the selected area with a color", "", false, false,
     true, 'P'},
    {"actionRotateScale", "Rotate/Scale", "Ctrl+T", "Rotate, scale and translate the current layer", "", false,
     false, true, 'P'},
    {"actionPerspective", "Perspective", "", "", "", false, false, true, 'P'},
    {"actionSkew", "Skew", "", "", "", false, false, true, 'P'},
    {"actionFree_Transform", "Corner Pin", "Ctrl+Shift+T", "Move each corner individually", "", false, false, true,
     'P'},
    {"actionRotate_90", "Rotate 90° CW", "", "Rotate the current layer by 90° clockwise", "", false, false, true,
     'P'},
    {"actionRotate_180", "Rotate 180°", "", "Rotate the current layer by 180°", "", false, false, true, 'P'},
    {"actionRotate_270", "Rotate 90° CCW", "", "Rotate the current layer by 90° counter-clockwise", "", false,
     false, true, 'P'},
    {"actionFlip_Horizontal", "Flip Horizontal", "", "Flip the current layer horizontally", "", false, false, true,
     'P'},
    {"actionFlip_Vertical", "Flip Vertical", "", "Flip the current layer vertically", "", false, false, true, 'P'},
    {"actionResize_Image", "Resize Image...", "Ctrl+Alt+I", "Scale the whole image up or down", "", false, false,
     true, 'P'},
    {"actionResize_Canvas", "Resize Canvas...", "Ctrl+Alt+C", "Resize the canvas without scaling the image", "",
     false, false, true, 'P'},
    {"actionCrop_to_Selection", "Crop to Selection", "", "", "", false, false, true, 'S'},
    {"actionRotate_Canvas_90", "Rotate Canvas 90° CW", "", "Rotate the entire canvas by 90° clockwise", "", false,
     false, true, 'P'},
    {"actionRotate_Canvas_180", "Rotate Canvas 180°", "", "Rotate the entire canvas by 180°", "", false, false, true,
     'P'},
    {"actionRotate_Canvas_270", "Rotate Canvas 90° CCW", "", "Rotate the entire canvas by 90° counter-clockwise",
     "", false, false, true, 'P'},
    {"actionFlip_Canvas_Horizontal", "Flip Canvas Horizontal", "", "Flip the entire canvas horizontally", "", false,
     false, true, 'P'},
    {"actionFlip_Canvas_Vertical", "Flip Canvas Vertical", "", "Flip the entire canvas vertically", "", false,
     false, true, 'P'},
    {"actionNew_Layer", "New Layer", "Ctrl+Shift+N", "Create a new blank layer", "", false, false, true, 'P'},
    {"actionNew_Layer_From_Merged", "New Layer From Merged", "Ctrl+Shift+E",
     "Create a new layer from the flattened image composite", "", false, false, true, 'P'},
    {"actionDuplicate_Layer", "Duplicate Layer", "Ctrl+J", "Duplicate the current layer", "No layer selected",
     false, false, true, 'L'},
    {"actionDelete_Layer", "Delete Layer", "", "Delete the current layer", "No layer selected", false, false, true,
     'L'},
    {"actionReveal_All", "Reveal All", "", "Add a mask to the current layer revealing it all", "", false, false,
     true, 'P'},
    {"actionHide_All", "Hide All", "", "Add a mask to the current layer hiding it all", "", false, false, true, 'P'},
    {"actionReveal_Selection", "Reveal Selection", "", "Add a mask to the current layer revealing just the selection",
     "", false, false, true, 'P'},
    {"actionHide_Selection", "Hide Selection", "", "Add a mask to the current layer hiding just the selection", "",
     false, false, true, 'P'},
    {"actionApply_Mask", "Apply Mask", "", "Bake the layer mask into the alpha channel of the layer", "", false,
     false, true, 'L'},
    {"actionDelete_Mask", "Delete Mask", "", "Remove the layer mask without applying it", "", false, false, true,
     'L'},
    {"actionMerge_Down", "Merge Down", "Ctrl+E", "Merge the current layer onto the layer beneath", "", false, false,
     true, 'L'},
    {"actionMerge_All_Layers", "Merge All Layers", "", "Merge all the layers together into a single one", "", false,
     false, true, 'L'},
    {"actionSelect_All", "Select All", "Ctrl+A", "Select all pixels", "", false, false, true, 'P'},
    {"actionSelect_None", "Select None", "Ctrl+D", "Deselect all pixels", "Selection is already empty", false, false,
     true, 'S'},
    {"actionZoom_In", "Zoom In", "Ctrl++|Ctrl+=", "Zoom in to the image", "", false, false, false, 'V'},
    {"actionZoom_Out", "Zoom Out", "Ctrl+-", "Zoom out of the image", "", false, false, false, 'V'},
    {"actionZoom_Fit", "Zoom Fit Window", "Ctrl+0", "Zoom the image to fit inside the view",
     "Zoom image to fit window", false, false, false, 'V'},
    {"actionZoomActualPixels", "Zoom 1:1", "Ctrl+1|Ctrl+Alt+0", "Zoom the image to actual pixel size", "", false,
     false, false, 'V'},
    {"actionShow_Grid", "Show Grid", "", "Display a grid over the image", "", true, false, false, 'V'},
    {"actionSnap_To_Grid", "Snap To Grid", "", "Snap positions to grid vertices", "", true, false, false, 'V'},
    {"actionGrid_Options", "Grid Options...", "", "", "", false, false, false, 'V'},
    {"actionLayers", "Layers", "K", "Show or hide the layers panel", "", true, false, false, 'V'},
    {"actionNavigator", "Navigator", "N", "Show or hide the navigator", "", true, true, false, 'V'},
    {"actionFullscreen", "Full Screen", "Ctrl+F11", "Toggle full screen mode", "", true, false, false, 'B'},
    {"actionNext_Project", "Next Project", "Ctrl+Tab", "Switch to the next open project", "", false, false, true,
     'P'},
    {"actionPrev_Project", "Previous Project", "Ctrl+Shift+Tab", "Switch to the previous open project", "", false,
     false, true, 'P'},
    {"actionSelect_Project", "Show Projects", "Ctrl+G", "Show all open projects", "", false, false, true, 'P'},
    {"actionContents", "Contents...", "", "", "", false, false, true, 'H'},
    {"actionTutorials", "Tutorials...", "", "", "", false, false, true, 'H'},
    {"actionAbout_Morvanta", "About Morvanta...", "", "", "", false, false, true, 'A'},
    {"actionVisit_Website", "Visit Website...", "", "Visit the Morvanta website", "", false, false, true, 'H'},
};

// Filter rows: menu, object name, text, shortcut, filter class (rule C: a filter row, needs a paint
// surface the filter accepts; L: a selection filter or adjustment row, needs a project).
struct Row
{
    // Object name of the menu that holds the row; the adjustment rows leave it empty, and menu
    // placement is checked through Layout.
    const char* menu;
    // Found with a recursive findChild, so the action may sit in any submenu.
    const char* name;
    // Expected text; for filter rows with an instance its trailing "..." must match whether the
    // filter has controls.
    const char* text;
    // The single primary shortcut, compared as QKeySequence(key); an empty string expects an empty
    // sequence.
    const char* key;
    // Compared with the action's className() and, when the filter is built, with the instance's
    // metaObject class name; adjustment rows pass it as the signal argument.
    const char* cls;
};

// Selection filters: locked and project-bound but not in filterActions, and enabled without
// needing a paint surface.
const Row SelectRows[] = {
    {"menuSelect", "actionFeather_Selection", "Feather Selection...", "Ctrl+F", "FeatherSelectionFilter"},
    {"menuSelect", "actionInvert_Selection", "Invert Selection", "Shift+Ctrl+I", "InvertSelectionFilter"},
    {"menuSelect", "actionShrink_Expand_Selection", "Shrink/Expand Selection...", "", "ExpandSelectionFilter"},
    {"menuSelect", "actionSelect_By_Color", "Select By Color...", "", "SelectColourFilter"},
    {"menuSelect", "actionSelect_From_Channel", "Select From Channel...", "", "SelectFromChannelFilter"},
};

// Effect rows, 63 of them: the only rows in filterActions, enabled only over a paint surface the
// filter accepts.
const Row FilterRows[] = {
    {"menuColor", "actionQuick_Color", "Quick Color...", "Ctrl+R", "QuickColourFilter"},
    {"menuColor", "actionVibrance", "Vibrance...", "", "SaturationFilter"},
    {"menuColor", "actionBrightness_Contrast", "Brightness/Contrast...", "", "BrightnessContrastFilter"},
    {"menuColor", "actionHue_Saturation", "Hue/Saturation...", "", "SaturationLightnessFilter"},
    {"menuColor", "actionCurves", "Curves...", "Ctrl+M", "CurvesFilter"},
    {"menuColor", "actionLevels", "Levels...", "Ctrl+L", "LevelsFilter"},
    {"menuColor", "actionColorize", "Colorize...", "", "ColouriseFilter"},
    {"menuColor", "actionMonochrome", "Monochrome...", "", "MonochromeFilter"},
    {"menuColor", "actionTemperature", "Temperature...", "", "TemperatureFilter"},
    {"menuColor", "actionColor_Balance", "Color Balance...", "", "ColourBalanceFilter"},
    {"menuColor", "actionReplace_Color", "Replace Color...", "", "ReplaceColourFilter"},
    {"menuColor", "actionSplit_Tone", "Split Tone...", "", "SplitToneFilter"},
    {"menuColor", "actionCross_Process", "Cross Process...", "", "CrossProcessFilter"},
    {"menuColor", "actionPhoto_Filter", "Photo Filter...", "", "PhotoFilter"},
    {"menuColor", "actionChannel_Mixer", "Channel Mixer...", "", "ChannelMixFilter"},
    {"menuColor", "actionInvert", "Invert", "Ctrl+I", "InvertFilter"},
    {"menuColor", "actionThreshold", "Threshold...", "", "ThresholdFilter"},
    {"menuBlur", "actionGaussian_Blur", "Gaussian Blur...", "Ctrl+B", "GaussianBlurFilter"},
    {"menuBlur", "actionSurface_Blur", "Surface Blur...", "", "SurfaceBlurFilter"},
    {"menuBlur", "actionMotion_Blur", "Motion Blur...", "", "MotionBlurFilter"},
    {"menuBlur", "actionRadial_Blur", "Radial Blur...", "", "RadialBlurFilter"},
    {"menuBlur", "actionZoom_Blur", "Zoom Blur...", "", "ZoomBlurFilter"},
    {"menuBlur", "actionTilt_Shift", "Tilt Shift...", "", "TiltShiftFilter"},
    {"menuBlur", "actionVignette_Blur", "Vignette Blur...", "", "VignetteBlurFilter"},
    {"menuPainterly", "actionBrush_Strokes", "Brush Strokes...", "", "BrushStrokesFilter"},
    {"menuPainterly", "actionPaint_Splatter", "Paint Splatter...", "", "PaintSplatterFilter"},
    {"menuPainterly", "actionCharcoal", "Charcoal...", "", "CharcoalFilter"},
    {"menuPainterly", "actionCharcoal_and_Chalk", "Charcoal and Chalk...", "", "CharcoalChalkFilter"},
    {"menuPainterly", "actionSquares", "Squares...", "", "SquaresFilter"},
    {"menuPainterly", "actionCircles", "Circles...", "", "CirclesFilter"},
    {"menuPainterly", "actionHalftone", "Halftone...", "", "HalftoneFilter"},
    {"menuPainterly", "actionPhotocopy", "Photocopy...", "", "PhotocopyFilter"},
    {"menuPainterly", "actionSketch_Distort", "Sketch...", "", "SketchDistortFilter"},
    {"menuEnhance", "actionEnhance_Clarity", "Enhance Clarity...", "", "ClarityFilter"},
    {"menuEnhance", "actionBoost_Detail", "Boost Detail...", "", "BoostDetailFilter"},
    {"menuEnhance", "actionReduce_Noise", "Reduce Noise...", "", "DenoiseFilter"},
    {"menuEnhance", "actionLocal_Contrast", "Local Contrast...", "", "LocalContrastFilter"},
    {"menuEnhance", "actionSharpen", "Sharpen...", "", "UnsharpMaskFilter"},
    {"menuEnhance", "actionSmooth_Median", "Smooth (Median)...", "", "HistogramFilter"},
    {"menuPhoto", "actionFilm_Grain", "Film Grain...", "", "FilmGrainFilter"},
    {"menuPhoto", "actionVignette", "Vignette...", "", "VignetteFilter"},
    {"menuPhoto", "actionSoften_Skin", "Soften Skin...", "", "SmoothSkinFilter"},
    {"menuLighting", "actionLight_Glow", "Light Glow...", "", "LightGlowFilter"},
    {"menuLighting", "actionLight_Leaks", "Light Leaks...", "", "LightLeaksFilter"},
    {"menuLighting", "actionLight_Spots", "Light Spots...", "", "LightSpotsFilter"},
    {"menuLighting", "actionLens_Flare", "Lens Flare...", "", "LensFlareFilter"},
    {"menuLighting", "actionLens_Bokeh", "Lens Bokeh...", "", "TextureOverlayFilter"},
    {"menuDistort", "actionDisplace", "Displace...", "", "DisplaceFilter"},
    {"menuDistort", "actionFrosted_Glass", "Frosted Glass...", "", "FrostedGlassFilter"},
    {"menuDistort", "actionWave", "Wave...", "", "WaveFilter"},
    {"menuDistort", "actionScratch", "Scratch...", "", "ScratchDistortFilter"},
    {"menuDistort", "actionSplash", "Splash...", "", "SplashDistortFilter"},
    {"menuDistort", "actionPixelate", "Pixelate...", "", "PixelateFilter"},
    {"menuGenerate", "actionColor_Fill", "Color Fill...", "", "GenerateFill"},
    {"menuGenerate", "actionGradient_Fill", "Gradient Fill...", "", "GenerateGradient"},
    {"menuGenerate", "actionChecker", "Checker...", "", "GenerateChecker"},
    {"menuGenerate", "actionGrid", "Grid...", "", "GenerateGrid"},
    {"menuGenerate", "actionFractal_Noise", "Fractal Noise...", "", "GenerateFractalNoise"},
    {"menuGenerate", "actionGenerate_Grunge", "Generate Grunge...", "", "GrungifyFilter"},
    {"menuGenerate", "actionDrop_Shadow", "Drop Shadow...", "", "DropShadowFilter"},
    {"menuUtility", "actionHigh_Pass", "High Pass...", "", "HighPassFilter"},
    {"menuUtility", "actionTile", "Tile...", "", "TileFilter"},
    {"menuUtility", "actionReduce_Jpeg_Artifacts", "Reduce Jpeg Artifacts...", "", "ReduceJpegArtifactsFilter"},
};

// Adjustment layer rows: enabled with a project, outside an edit, and when the action reports
// itself available.
const Row AdjustmentRows[] = {
    {"", "actionNew_QuickColourFilter_Layer", "Quick Color", "", "QuickColourFilter"},
    {"", "actionNew_SaturationFilter_Layer", "Vibrance", "", "SaturationFilter"},
    {"", "actionNew_BrightnessContrastFilter_Layer", "Brightness/Contrast", "", "BrightnessContrastFilter"},
    {"", "actionNew_SaturationLightnessFilter_Layer", "Hue/Saturation", "", "SaturationLightnessFilter"},
    {"", "actionNew_CurvesFilter_Layer", "Curves", "", "CurvesFilter"},
    {"", "actionNew_LevelsFilter_Layer", "Levels", "", "LevelsFilter"},
    {"", "actionNew_ColouriseFilter_Layer", "Colorize", "", "ColouriseFilter"},
    {"", "actionNew_MonochromeFilter_Layer", "Monochrome", "", "MonochromeFilter"},
    {"", "actionNew_TemperatureFilter_Layer", "Temperature", "", "TemperatureFilter"},
    {"", "actionNew_ColourBalanceFilter_Layer", "Color Balance", "", "ColourBalanceFilter"},
    {"", "actionNew_ReplaceColourFilter_Layer", "Replace Color", "", "ReplaceColourFilter"},
    {"", "actionNew_SplitToneFilter_Layer", "Split Tone", "", "SplitToneFilter"},
    {"", "actionNew_CrossProcessFilter_Layer", "Cross Process", "", "CrossProcessFilter"},
    {"", "actionNew_PhotoFilter_Layer", "Photo Filter", "", "PhotoFilter"},
    {"", "actionNew_ChannelMixFilter_Layer", "Channel Mixer", "", "ChannelMixFilter"},
    {"", "actionNew_InvertFilter_Layer", "Invert", "", "InvertFilter"},
    {"", "actionNew_ThresholdFilter_Layer", "Threshold", "", "ThresholdFilter"},
    {"", "actionNew_VignetteFilter_Layer", "Vignette", "", "VignetteFilter"},
    {"", "actionNew_FilmGrainFilter_Layer", "Film Grain", "", "FilmGrainFilter"},
    {"", "actionNew_GenerateFill_Layer", "Color Fill", "", "GenerateFill"},
    {"", "actionNew_GenerateGradient_Layer", "Gradient Fill", "", "GenerateGradient"},
    {"", "actionNew_GenerateChecker_Layer", "Checker", "", "GenerateChecker"},
    {"", "actionNew_GenerateGrid_Layer", "Grid", "", "GenerateGrid"},
    {"", "actionNew_GenerateFractalNoise_Layer", "Fractal Noise", "", "GenerateFractalNoise"},
};

// The menus, each as its sequence of entries: object names, "-" for a separator, submenus by name.
const struct
{
    // Menu title as QMenu::title returns it, mnemonic ampersand included.
    const char* title;
    // Object name of the QMenu, searched anywhere under the menu bar.
    const char* menu;
    // Tokens split on single spaces, so exactly one space may sit between them; a "-" at either
    // end is a separator there, as at the top of View and at the end of Effects and Window, where
    // in the shared window no project entries follow it yet.
    const char* items;
} Layout[] = {
    {"&File", "menuFile",
     "actionNew_Project actionOpen_Project actionOpen_Onto_Layer menuRecent - actionClose actionClose_All - "
     "actionSave_Project actionSave_Project_As - actionPrint - actionPreferences - actionExit"},
    {"&Edit", "menuEdit",
     "actionUndo actionRedo - actionCut actionCopy actionCopy_Merged actionPaste actionClear_Selection - "
     "menuTransform"},
    {"Transform", "menuTransform",
     "actionRotateScale actionPerspective actionSkew actionFree_Transform - actionRotate_90 actionRotate_180 "
     "actionRotate_270 - actionFlip_Horizontal actionFlip_Vertical"},
    {"&Image", "menuImage",
     "actionResize_Image actionResize_Canvas actionCrop_to_Selection - actionRotate_Canvas_90 "
     "actionRotate_Canvas_180 actionRotate_Canvas_270 - actionFlip_Canvas_Horizontal actionFlip_Canvas_Vertical"},
    {"&Layer", "menuLayer",
     "actionNew_Layer menuNew_Adjustment_Layer actionNew_Layer_From_Merged actionDuplicate_Layer "
     "actionDelete_Layer - menuAdd_Mask actionApply_Mask actionDelete_Mask - actionMerge_Down "
     "actionMerge_All_Layers"},
    {"Add Mask", "menuAdd_Mask", "actionReveal_All actionHide_All actionReveal_Selection actionHide_Selection"},
    {"New Adjustment Layer", "menuNew_Adjustment_Layer",
     "actionNew_QuickColourFilter_Layer actionNew_SaturationFilter_Layer actionNew_BrightnessContrastFilter_Layer "
     "actionNew_SaturationLightnessFilter_Layer actionNew_CurvesFilter_Layer actionNew_LevelsFilter_Layer "
     "actionNew_ColouriseFilter_Layer actionNew_MonochromeFilter_Layer actionNew_TemperatureFilter_Layer "
     "actionNew_ColourBalanceFilter_Layer actionNew_ReplaceColourFilter_Layer actionNew_SplitToneFilter_Layer "
     "actionNew_CrossProcessFilter_Layer actionNew_PhotoFilter_Layer actionNew_ChannelMixFilter_Layer "
     "actionNew_InvertFilter_Layer actionNew_ThresholdFilter_Layer - actionNew_VignetteFilter_Layer "
     "actionNew_FilmGrainFilter_Layer - actionNew_GenerateFill_Layer actionNew_GenerateGradient_Layer "
     "actionNew_GenerateChecker_Layer actionNew_GenerateGrid_Layer actionNew_GenerateFractalNoise_Layer"},
    {"&Select", "menuSelect",
     "actionSelect_All actionSelect_None - actionFeather_Selection actionInvert_Selection "
     "actionShrink_Expand_Selection - actionSelect_By_Color actionSelect_From_Channel"},
    {"&Color", "menuColor",
     "actionQuick_Color actionVibrance actionBrightness_Contrast actionHue_Saturation actionCurves actionLevels "
     "actionColorize actionMonochrome actionTemperature actionColor_Balance actionReplace_Color actionSplit_Tone "
     "actionCross_Process actionPhoto_Filter actionChannel_Mixer actionInvert actionThreshold"},
    {"Effec&ts", "menuEffects",
     "menuBlur menuPainterly menuEnhance menuPhoto menuLighting menuDistort menuGenerate menuUtility -"},
    {"Blur", "menuBlur",
     "actionGaussian_Blur actionSurface_Blur actionMotion_Blur actionRadial_Blur actionZoom_Blur actionTilt_Shift "
     "actionVignette_Blur"},
    {"Painterly", "menuPainterly",
     "actionBrush_Strokes actionPaint_Splatter actionCharcoal actionCharcoal_and_Chalk actionSquares actionCircles "
     "actionHalftone actionPhotocopy actionSketch_Distort"},
    {"Enhance", "menuEnhance",
     "actionEnhance_Clarity actionBoost_Detail actionReduce_Noise actionLocal_Contrast actionSharpen "
     "actionSmooth_Median"},
    {"Photo", "menuPhoto", "actionFilm_Grain actionVignette actionSoften_Skin"},
    {"Lighting", "menuLighting", "actionLight_Glow actionLight_Leaks actionLight_Spots actionLens_Flare actionLens_Bokeh"},
    {"Distort", "menuDistort",
     "actionDisplace actionFrosted_Glass actionWave actionScratch actionSplash actionPixelate"},
    {"Generate", "menuGenerate",
     "actionColor_Fill actionGradient_Fill actionChecker actionGrid actionFractal_Noise actionGenerate_Grunge "
     "actionDrop_Shadow"},
    {"Utility", "menuUtility", "actionHigh_Pass actionTile actionReduce_Jpeg_Artifacts"},
    {"&View", "menuView",
     "- actionZoom_In actionZoom_Out actionZoom_Fit actionZoomActualPixels - actionShow_Grid actionSnap_To_Grid "
     "actionGrid_Options - actionLayers actionNavigator"},
    {"&Window", "menuWindow", "actionFullscreen - actionNext_Project actionPrev_Project actionSelect_Project -"},
    {"&Help", "menuHelp", "actionContents actionTutorials - actionAbout_Morvanta actionVisit_Website"},
};

// Joins each shortcut's portable text with '|' in the action's own order, so a comparison checks
// both the set of keys and their order.
QString keysOf(const QAction* a)
{
    // Stays empty for an action without shortcuts, giving an empty string.
    QStringList keys;
    for (const QKeySequence& k : a->shortcuts())
        keys << k.toString();
    return keys.join(QLatin1Char('|'));
}

// Builds the same '|' joined form from a table value, so it compares directly with keysOf.
QString expectedKeys(const char* keys)
{
    // Only the first platform binding is expected for Undo; on a platform with no Undo binding,
    // value(0) is an empty sequence and the result is an empty string.
    if (qstrcmp(keys, "<undo>") == 0) return QKeySequence::keyBindings(QKeySequence::Undo).value(0).toString();
    // Redo expects every platform binding, in the platform's order.
    if (qstrcmp(keys, "<redo>") == 0) {
        QStringList list;
        for (const QKeySequence& k : QKeySequence::keyBindings(QKeySequence::Redo))
            list << k.toString();
        return list.join(QLatin1Char('|'));
    }
    QStringList list;
    // SkipEmptyParts turns an empty table value into an empty list and so an empty string;
    // round-tripping each part through QKeySequence normalises its spelling, so "Ctrl++" parses as
    // Ctrl with the plus key.
    for (const QString& k : QString::fromUtf8(keys).split(QLatin1Char('|'), Qt::SkipEmptyParts))
        list << QKeySequence(k).toString();
    return list.join(QLatin1Char('|'));
}

// Takes the text by value and edits the copy, producing the tool tip an entry with an empty tip
// column must have.
QString defaultToolTip(QString text)
{
    // Removes every ampersand, not just the mnemonic marker.
    text.remove(QLatin1Char('&'));
    // Strips any run of trailing dots, e.g. "Open Onto Layer..." becomes "Open Onto Layer" and a
    // single trailing dot also goes.
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// Whether a layer entry has something to act on, from the layer list as a user sees it.
bool canAct(const char* name, Project* project)
{
    // Index 0 is the upper layer: after a new layer is added it becomes current and first, so the
    // layer beneath the current one is at i + 1.
    const QList<Layer*> layers = project->layers();
    Layer* current = project->currentLayer();
    // indexOf gives -1 when there is no current layer; the checks that use i run only after the
    // null check below.
    const int i = int(layers.indexOf(current));
    const QString n = QLatin1String(name);
    // Merge All needs only two or more layers, even with no current layer, so it is tested before
    // the null check.
    if (n == QLatin1String("actionMerge_All_Layers")) return layers.size() > 1;
    // All the remaining entries act on the current layer and are off without one.
    if (!current) return false;
    if (n == QLatin1String("actionDuplicate_Layer")) return true;
    // The only layer cannot be deleted, so one layer gives false.
    if (n == QLatin1String("actionDelete_Layer")) return layers.size() > 1;
    // Needs a layer beneath and that layer must be a bitmap; e.g. two bitmap layers with the upper
    // current: i = 0, 0 + 1 < 2 and layer 1 is a bitmap, so true; with one layer 1 < 1 fails.
    if (n == QLatin1String("actionMerge_Down"))
        return i + 1 < layers.size() && qobject_cast<BitmapLayer*>(layers.at(i + 1)) != nullptr;
    // Any kind of layer with a mask may drop it.
    if (n == QLatin1String("actionDelete_Mask")) return current->hasMask();
    // Applying needs both a mask and a bitmap layer to bake it into.
    if (n == QLatin1String("actionApply_Mask")) return current->hasMask() && qobject_cast<BitmapLayer*>(current);
    // Any other name passed here expects the entry off.
    return false;
}

// Makes a project from a 40 by 30 image with one bitmap layer and hands it to the window, which
// makes it current; the default size matches the raw bitmap made in filterReasons.
Project* newProject(Morvanta& window, int w = 40, int h = 30)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // The top byte of the ARGB value makes every pixel fully opaque.
    image.fill(0xff3366ccu);
    auto* project = new Project(image, nullptr);
    window.addProject(project);
    return project;
}

} // namespace

// QtTest runs the private slots in declaration order, each data slot feeding rows to the slot of
// the same name without the suffix.
class TestMenuForm : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Sets up the application name, settings, resources and every registry, then builds the shared
    // window last, after all the registries it may read are filled.
    void initTestCase()
    {
        // Test mode sends standard-path lookups to test locations, so the settings the tests clear
        // are not the user's own.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        // Clearing gives the shared window default state, e.g. Layers unchecked and Navigator
        // checked, which entries and viewToggles rely on.
        QSettings().clear();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerCommands();
        TextureCache::create();
        registerFilters();
        registerEffects();
        // The argument list holds only a program name and no file, so the shared window starts
        // with no project; the read-only checks depend on that.
        m_shared = std::make_unique<Morvanta>(QStringList{QStringLiteral("morvanta")});
    }
    // Drops the shared window before freeing the filters, textures, cursors and colour tables set
    // up for it, the reverse of initTestCase.
    void cleanupTestCase()
    {
        m_shared.reset();
        QSettings().clear();
        deleteLiveFilters();
        TextureCache::destroy();
        freeCursors();
        freeColourTables();
    }

    // Every menu's entries in order, separators and submenus included, and the menu bar's order.
    void layout_data()
    {
        // One row per menu, named by the menu's object name so a failure names the menu.
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("items");
        for (const auto& m : Layout)
            QTest::addRow("%s", m.menu) << QString::fromLatin1(m.menu) << QString::fromUtf8(m.title)
                                        << QString::fromLatin1(m.items).split(QLatin1Char(' '));
    }
    // Rebuilds each menu's entries as tokens and compares the whole list, so an added, missing or
    // reordered entry fails.
    void layout()
    {
        QFETCH(QString, menu);
        QFETCH(QString, title);
        QFETCH(QStringList, items);
        Morvanta& window = *m_shared;
        // findChild searches recursively, so submenus such as menuTransform are found from the
        // menu bar too.
        auto* m = window.menuBar()->findChild<QMenu*>(menu);
        QVERIFY(m);
        QCOMPARE(m->title(), title);
        QStringList shown;
        // A separator becomes "-", a submenu its menu's object name and any other entry its own
        // object name, the same vocabulary as Layout.
        for (QAction* a : m->actions()) {
            if (a->isSeparator())
                shown << QStringLiteral("-");
            else if (a->menu())
                shown << a->menu()->objectName();
            else
                shown << a->objectName();
            // No menu entry may carry an icon; the message names the offending entry.
            QVERIFY2(a->icon().isNull(), qPrintable(a->objectName()));
        }
        QCOMPARE(shown, items);
    }

    // Reads only the menu bar's top-level actions, so submenus never appear in this list.
    void menuBarOrder()
    {
        Morvanta& window = *m_shared;
        QStringList titles;
        for (QAction* a : window.menuBar()->actions())
            titles << a->text();
        QCOMPARE(titles, QStringList({"&File", "&Edit", "&Image", "&Layer", "&Select", "&Color", "Effec&ts", "&View",
                                      "&Window", "&Help"}));
        // With no project open the title is just the application name, without a file name or "*".
        QCOMPARE(window.windowTitle(), QStringLiteral("Morvanta"));
        const struct
        {
            const char* menu;
            const char* tip;
        } tips[] = {{"menuRecent", "Open a recent project"},
                    {"menuTransform", "Apply a transform to the current layer"},
                    {"menuAdd_Mask", "Add a mask to the current layer"},
                    {"menuNew_Adjustment_Layer", "Create a new adjustment layer"}};
        // The four submenus carry status tips of their own, compared exactly.
        for (const auto& t : tips)
            QCOMPARE(window.menuBar()->findChild<QMenu*>(QLatin1String(t.menu))->statusTip(), QString::fromUtf8(t.tip));
    }

    // Each of the fixed entries: text, shortcuts, tips, checkable and checked, lock membership.
    void entries_data()
    {
        // Rows carry the table index rather than the fields, named by object name so a failure
        // names the entry.
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(Entries)); ++i)
            QTest::addRow("%s", Entries[i].name) << i;
    }
    void entries()
    {
        QFETCH(int, index);
        const Entry& e = Entries[index];
        Morvanta& window = *m_shared;
        // Looks the entry up by object name through the window rather than by searching its
        // children.
        QAction* a = window.action(QLatin1String(e.name));
        QVERIFY(a);
        QCOMPARE(a->text(), QString::fromUtf8(e.text));
        // Comparing joined strings checks the number and order of shortcuts as well as the keys
        // themselves.
        QCOMPARE(keysOf(a), expectedKeys(e.keys));
        QCOMPARE(a->statusTip(), QString::fromUtf8(e.status));
        // An empty tip column, tested by its first character, expects the default built from the
        // action's actual text.
        QCOMPARE(a->toolTip(), *e.tip ? QString::fromUtf8(e.tip) : defaultToolTip(a->text()));
        QCOMPARE(a->isCheckable(), e.checkable);
        QCOMPARE(a->isChecked(), e.checked);
        QCOMPARE(window.filterLockedActions().contains(a), e.locked);
        // Every fixed entry is in projectActions and none is in filterActions, which holds only
        // filter rows.
        QVERIFY(window.projectActions().contains(a));
        QVERIFY(!window.filterActions().contains(a));
        // Expected true for exactly the entries with rules A, B and H, e.g. actionFullscreen is in
        // the set and actionClose is not.
        QCOMPARE(window.noProjectActions().contains(a),
                 e.rule == 'A' || e.rule == 'B' || e.rule == 'H' ||
                     QByteArray(e.name) == "actionNew_Project" || QByteArray(e.name) == "actionPreferences" ||
                     QByteArray(e.name) == "actionAbout_Morvanta");
    }

    // Keeps Entries and the window in step: the table must have 65 rows and the window exactly
    // that many plain actions.
    void entryCount()
    {
        Morvanta& window = *m_shared;
        QCOMPARE(int(std::size(Entries)), 65);
        // Every plain action of the window is either an entry, a filter or adjustment row or a tool key.
        int plain = 0;
        // Only actions parented directly to the window are counted, so actions owned by other
        // objects stay out.
        for (QAction* a : window.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly))
            if (!qobject_cast<FilterAction*>(a) && !qobject_cast<AdjustmentLayerAction*>(a) && !a->isSeparator() &&
                !a->menu())
                ++plain;
        QCOMPARE(plain, 65);
    }

    // Filter, selection-filter and adjustment rows: the filter instance, text with or without "...",
    // shortcut, lists.
    void filterRows_data()
    {
        // The same five columns serve all three tables, and the kind letter picks which checks
        // apply.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<char>("kind"); // f filter row, s selection filter, a adjustment
        for (const Row& r : FilterRows)
            QTest::addRow("%s", r.name) << QString::fromLatin1(r.name) << QString::fromUtf8(r.text)
                                        << QString::fromLatin1(r.key) << QString::fromLatin1(r.cls) << 'f';
        for (const Row& r : SelectRows)
            QTest::addRow("%s", r.name) << QString::fromLatin1(r.name) << QString::fromUtf8(r.text)
                                        << QString::fromLatin1(r.key) << QString::fromLatin1(r.cls) << 's';
        for (const Row& r : AdjustmentRows)
            QTest::addRow("%s", r.name) << QString::fromLatin1(r.name) << QString::fromUtf8(r.text)
                                        << QString::fromLatin1(r.key) << QString::fromLatin1(r.cls) << 'a';
    }
    // Checks one row's text, shortcut, empty status tip and list membership, then what its action
    // emits when invoked.
    void filterRows()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, cls);
        QFETCH(char, kind);
        Morvanta& window = *m_shared;
        QAction* a = window.findChild<QAction*>(name);
        QVERIFY(a);
        QCOMPARE(a->text(), text);
        // Only the primary shortcut is compared, unlike entries, which compares every key.
        QCOMPARE(a->shortcut(), QKeySequence(key));
        QCOMPARE(a->statusTip(), QString());
        QVERIFY(!a->isCheckable());
        QVERIFY(window.projectActions().contains(a));
        // Every row is locked during a filter edit and bound to a project, but only effect rows
        // are in filterActions.
        QVERIFY(window.filterLockedActions().contains(a));
        QCOMPARE(window.filterActions().contains(a), kind == 'f');
        if (kind == 'a') {
            auto* adj = qobject_cast<AdjustmentLayerAction*>(a);
            QVERIFY(adj);
            QCOMPARE(adj->className(), cls);
            // The class name travels, not an instance.
            QSignalSpy spy(adj, &AdjustmentLayerAction::newAdjustmentLayerTriggered);
            // An unavailable adjustment action is not invoked, so only its text, lists and class
            // name are checked.
            if (adj->isAvailable()) {
                // Disabled without a project: the action's own slot stands for the click.
                QVERIFY(QMetaObject::invokeMethod(adj, "onTriggered"));
                QCOMPARE(spy.count(), 1);
                // The single argument is the row's class name as a string.
                QCOMPARE(spy.at(0).at(0).toString(), cls);
            }
            // Adjustment rows are not FilterActions, so the filter checks below do not apply.
            return;
        }
        auto* f = qobject_cast<FilterAction*>(a);
        QVERIFY(f);
        QCOMPARE(f->className(), cls);
        // A row whose filter was not built has a null instance and skips the instance checks.
        if (f->filter()) {
            QCOMPARE(QString::fromLatin1(f->filter()->metaObject()->className()), cls);
            // The text's "..." follows the filter's controls.
            QCOMPARE(text.endsWith(QStringLiteral("...")), !f->filter()->controls().isEmpty());
            // The same instance every time.
            QSignalSpy spy(f, &FilterAction::filterTriggered);
            // Invoking twice and comparing both signal arguments with filter() shows the action
            // hands over its one stored instance rather than a new one each time.
            QVERIFY(QMetaObject::invokeMethod(f, "onTriggered"));
            QVERIFY(QMetaObject::invokeMethod(f, "onTriggered"));
            QCOMPARE(spy.count(), 2);
            QCOMPARE(spy.at(0).at(0).value<Filter*>(), f->filter());
            QCOMPARE(spy.at(1).at(0).value<Filter*>(), f->filter());
        }
    }

    // Every filter row holds an instance of its own.
    void separateInstances()
    {
        // Collects every built filter across the window's actions; a repeated pointer fails with
        // the action's name.
        QSet<Filter*> seen;
        for (FilterAction* f : m_shared->findChildren<FilterAction*>()) {
            if (!f->filter()) continue;
            QVERIFY2(!seen.contains(f->filter()), qPrintable(f->objectName()));
            seen.insert(f->filter());
        }
        // The tables hold 68 selection and effect rows, so this floor tolerates some unbuilt
        // filters while still catching a window that built almost none.
        QVERIFY(seen.size() > 40);
    }

    // The enable rules over the editor's states; pending entries stay off in every one.
    void enableRules_data()
    {
        // Each state is one way the editor can be set up before the rules are checked.
        QTest::addColumn<QString>("state");
        for (const char* s :
             {"none", "clear", "selection", "text", "adjustment", "monoMask", "layered", "filterEdit", "saved"})
            QTest::addRow("%s", s) << QString::fromLatin1(s);
    }
    // Builds its own window for each state so states do not leak into one another or into the
    // shared window, sets the state up, then checks every entry, filter row, selection row and
    // adjustment row against the expected rules.
    void enableRules()
    {
        QFETCH(QString, state);
        Morvanta window({QStringLiteral("morvanta")});
        Project* project = nullptr;
        // Every state but "none" starts from one 40 by 30 bitmap layer.
        if (state != QLatin1String("none")) project = newProject(window);
        // Select All goes through the action itself, so the selection exists when the rules run.
        if (state == QLatin1String("selection")) window.action(QStringLiteral("actionSelect_All"))->trigger();
        if (state == QLatin1String("text")) {
            auto* text = new TextLayer(project);
            project->insertLayer(text, nullptr);
            project->setCurrentLayer(text);
            // The layer was changed directly on the project, so the rules are rerun by hand.
            window.updateActions();
        }
        if (state == QLatin1String("adjustment")) {
            // Triggering makes an adjustment layer current; its layer has no paint surface.
            window.action(QStringLiteral("actionNew_LevelsFilter_Layer"))->trigger();
            // The adjustment's dialog opened with the new layer: leave it, keeping the layer.
            if (window.filterEditor()->isEditing()) window.onCompleteEditingAdjustment(1);
            QVERIFY(qobject_cast<AdjustmentLayer*>(project->currentLayer()));
        }
        if (state == QLatin1String("monoMask")) {
            // Reveal All adds a mask to the bitmap layer through its action.
            window.action(QStringLiteral("actionReveal_All"))->trigger();
            Layer* layer = project->currentLayer();
            QVERIFY(layer->hasMask());
            // Selecting the mask makes the layer's paint surface the mask, which must be mono for
            // the filters that refuse masks to go off.
            layer->setIsMaskSelected(true);
            QVERIFY(layer->paintSurface() && layer->paintSurface()->isMono());
            window.updateActions();
        }
        if (state == QLatin1String("layered")) {
            // Two bitmap layers, the upper one current with a mask: every layer entry can act.
            window.onNewLayer();
            window.action(QStringLiteral("actionReveal_All"))->trigger();
            QVERIFY(project->layers().size() == 2 && project->currentLayer() == project->layers().first());
            QVERIFY(project->currentLayer()->hasMask());
        }
        if (state == QLatin1String("filterEdit")) {
            // Triggering an effect entry starts a filter edit, which turns the lock on.
            window.action(QStringLiteral("actionGaussian_Blur"))->trigger();
            QVERIFY(window.isEditingAFilter());
        }
        if (state == QLatin1String("saved")) {
            // A file name plus a clean undo stack is the only state with nothing to save, so Save
            // is off only here.
            project->setFilename(QStringLiteral("/nowhere/photo.mvx"));
            project->undoStack()->setClean();
            window.updateActions();
            // The title shows the file name without its directory and without "*".
            QCOMPARE(window.windowTitle(), QStringLiteral("photo.mvx - Morvanta"));
        }

        // Only the filter-edit state holds the lock; every other state is free of it.
        const bool editing = state == QLatin1String("filterEdit");
        for (const Entry& e : Entries) {
            bool on = false;
            switch (e.rule) {
            // On in every state except during a filter edit, with or without a project.
            case 'A':
                on = !editing;
                break;
            // Ignores both the project and the lock.
            case 'B':
                on = true;
                break;
            case 'P':
                on = project && !editing;
                break;
            // Needs a project but ignores the lock, so zooming and view toggles still work during
            // a filter edit.
            case 'V':
                on = project != nullptr;
                break;
            // Only the "selection" state has a selection; Crop to Selection and Select None are
            // off everywhere else.
            case 'S':
                on = project && !editing && state == QLatin1String("selection");
                break;
            // Every state but "saved" has unsaved or never-saved work, so Save is on there.
            case 'F':
                on = project && !editing && state != QLatin1String("saved");
                break;
            case 'L':
                // Defers to canAct, which reads the project's actual layers.
                on = project && !editing && canAct(e.name, project);
                break;
            case 'H':
                // Depends on the build: with no site address these entries are off in every state.
                on = !editing && !Morvanta::websiteAddress().isEmpty();
                break;
            default:
                on = false; // waits for its piece
            }
            QAction* a = window.action(QLatin1String(e.name));
            // The message names the state and the entry so a failing row points at both.
            QVERIFY2(a->isEnabled() == on, qPrintable(state + QLatin1Char(' ') + a->objectName()));
        }
        // The current layer's paint surface, null in "none" and for text and adjustment layers.
        Layer* layer = project ? project->currentLayer() : nullptr;
        ImageSurface* surface = layer ? layer->paintSurface() : nullptr;
        for (const Row& r : FilterRows) {
            auto* f = window.findChild<FilterAction*>(QLatin1String(r.name));
            QVERIFY(f);
            // On only with a project, outside an edit, with a built filter, over a paint surface,
            // and when the surface is not mono or the filter accepts mono; e.g. on a mono mask the
            // Channel Mixer row is off.
            const bool on = project && !editing && f->filter() && surface &&
                            (f->filter()->supportsMonochrome() || !surface->isMono());
            QVERIFY2(f->isEnabled() == on, qPrintable(state + QLatin1Char(' ') + f->objectName()));
        }
        for (const Row& r : SelectRows) {
            auto* f = window.findChild<FilterAction*>(QLatin1String(r.name));
            // Selection filters need a built filter but no paint surface.
            QVERIFY2(f->isEnabled() == (project && !editing && f->filter()), r.name);
        }
        for (const Row& r : AdjustmentRows) {
            auto* adj = window.findChild<AdjustmentLayerAction*>(QLatin1String(r.name));
            // Adjustment rows also defer to the action's own availability.
            QVERIFY2(adj->isEnabled() == (project && !editing && adj->isAvailable()), r.name);
        }
        // Text and adjustment layers: no filter row; a mono mask: the refusing filters are off.
        if (state == QLatin1String("text") || state == QLatin1String("adjustment")) QVERIFY(!surface);
        if (state == QLatin1String("monoMask"))
            QVERIFY(!window.findChild<QAction*>(QStringLiteral("actionChannel_Mixer"))->isEnabled());
        if (state == QLatin1String("clear"))
            QVERIFY(window.findChild<QAction*>(QStringLiteral("actionChannel_Mixer"))->isEnabled());
        // Tool keys and the project entries follow the lock alone.
        for (QAction* a : window.filterLockedActions())
            if (!window.projectActions().contains(a)) QCOMPARE(a->isEnabled(), !editing);
        if (editing) {
            // A command run during the edit does not lift the lock.
            window.updateActions();
            QVERIFY(!window.action(QStringLiteral("actionUndo"))->isEnabled());
            QVERIFY(window.action(QStringLiteral("actionZoom_In"))->isEnabled());
            window.filterEditor()->cancelEdit();
            QVERIFY(window.action(QStringLiteral("actionUndo"))->isEnabled());
        }
    }

    // A saved, unchanged project: Save off and no "*"; one edit turns both on, its undo off again.
    void saveRuleAndTitle()
    {
        // Follows one project from unsaved to saved, edited and undone, checking title and Save
        // together at each step.
        Morvanta window({QStringLiteral("morvanta")});
        Project* project = newProject(window);
        QAction* save = window.action(QStringLiteral("actionSave_Project"));
        // A new, never-saved project is named "Untitled" and already counts as having unsaved
        // changes.
        QCOMPARE(window.windowTitle(), QStringLiteral("Untitled* - Morvanta"));
        QVERIFY(save->isEnabled());
        project->setFilename(QStringLiteral("/nowhere/photo.mvx"));
        // Marking the undo stack clean together with the file name makes both the "*" and Save go
        // away.
        project->undoStack()->setClean();
        QCOMPARE(window.windowTitle(), QStringLiteral("photo.mvx - Morvanta"));
        QVERIFY(!save->isEnabled());
        // Adding a layer pushes an undo step, so the stack is no longer clean.
        window.onNewLayer();
        QCOMPARE(window.windowTitle(), QStringLiteral("photo.mvx* - Morvanta"));
        QVERIFY(save->isEnabled());
        // A command with no history step keeps the rule.
        window.onSelectLayer(1, false);
        QVERIFY(save->isEnabled());
        // Undoing returns to the clean index, so the "*" and Save go away again.
        window.onUndo();
        QCOMPARE(window.windowTitle(), QStringLiteral("photo.mvx - Morvanta"));
        QVERIFY(!save->isEnabled());
        // Selecting the top layer again adds no step, so the project stays clean.
        window.onSelectLayer(0, false);
        QVERIFY(!save->isEnabled());
    }

    // Hover: an enabled entry shows its status tip, a disabled one its tool tip as an error.
    void hoverTips_data()
    {
        // Each row gives whether a project exists, the entry to hover, the expected text and
        // whether it is shown as an error.
        QTest::addColumn<bool>("withProject");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<bool>("isError");
        // Without a project Undo is off, so its tool tip is shown as an error.
        QTest::newRow("undo off") << false << "actionUndo" << "Nothing to undo" << true;
        QTest::newRow("undo on") << true << "actionUndo" << "Undo the last action" << false;
        // With a project but no selection, Select None is off and shows its tip.
        QTest::newRow("select none off") << true << "actionSelect_None" << "Selection is already empty" << true;
        QTest::newRow("open on") << false << "actionOpen_Project" << "Open an existing image or project" << false;
        QTest::newRow("new on") << false << "actionNew_Project" << "Create a blank project" << false;
        // An empty tip column means the disabled entry shows the default tip built from its text.
        QTest::newRow("close all off") << false << "actionClose_All" << "Close All" << true;
        QTest::newRow("copy merged off") << false << "actionCopy_Merged" << "Copy Merged Layers" << true;
        QTest::newRow("zoom fit off") << false << "actionZoom_Fit" << "Zoom image to fit window" << true;
        // Without a selection Crop is off, and its default tip "Crop to Selection" is shown as the
        // error.
        QTest::newRow("crop default tip") << true << "actionCrop_to_Selection" << "Crop to Selection" << true;
        // An enabled entry with no status tip emits an empty string, not an error.
        QTest::newRow("no status tip") << true << "actionGrid_Options" << "" << false;
        QTest::newRow("print on, no status tip") << true << "actionPrint" << "" << false;
        // The expected row depends on whether the build names a site address.
        if (Morvanta::websiteAddress().isEmpty())
            QTest::newRow("contents off, no site") << false << "actionContents" << "This build names no web site" << true;
        else
            QTest::newRow("contents on, no tip") << false << "actionContents" << "" << false;
        // Entries that have nothing to act on say why.
        QTest::newRow("merge down, one layer") << true << "actionMerge_Down" << "There is no layer below to merge onto"
                                              << true;
        // Both mask entries give the same reason when the current layer has no mask.
        QTest::newRow("delete mask, no mask") << true << "actionDelete_Mask" << "The current layer has no mask" << true;
        QTest::newRow("apply mask, no mask") << true << "actionApply_Mask" << "The current layer has no mask" << true;
        QTest::newRow("delete, the only layer") << true << "actionDelete_Layer"
                                               << "The only layer of an image cannot be deleted" << true;
        QTest::newRow("merge all, one layer") << true << "actionMerge_All_Layers" << "The image has only one layer"
                                             << true;
    }
    // Hovers one entry in a fresh window and checks the one statusTipShown emission it causes.
    void hoverTips()
    {
        QFETCH(bool, withProject);
        QFETCH(QString, name);
        QFETCH(QString, tip);
        QFETCH(bool, isError);
        Morvanta window({QStringLiteral("morvanta")});
        if (withProject) newProject(window);
        // Records statusTipShown, whose arguments are the text and whether it is an error.
        QSignalSpy spy(&window, &Morvanta::statusTipShown);
        window.action(name)->hover();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), tip);
        QCOMPARE(spy.at(0).at(1).toBool(), isError);
        // Hovering pushes the arrow cursor; restoreCursor takes it off again.
        QVERIFY(window.isArrowCursorPushed());
        window.restoreCursor();
    }

    // The pointer over a disabled entry shows why it is off (once per entry), while the keys still
    // pass over it.
    void disabledEntryShowsWhy()
    {
        // Uses a real popup and synthetic mouse moves, so the entry is reached the way a pointer
        // reaches it.
        Morvanta window({QStringLiteral("morvanta")});
        newProject(window);
        QMenu* menu = window.menuBar()->findChild<QMenu*>(QStringLiteral("menuLayer"));
        QAction* merge = window.action(QStringLiteral("actionMerge_Down"));
        QVERIFY(menu && merge && !merge->isEnabled());
        // The menu must be shown and exposed before actionGeometry gives usable positions.
        menu->popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QSignalSpy spy(&window, &Morvanta::statusTipShown);
        // The centre of the entry's rectangle, in menu coordinates.
        const QPoint at = menu->actionGeometry(merge).center();
        QMouseEvent move(QEvent::MouseMove, QPointF(at), menu->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // sendEvent delivers synchronously, so the emission can be counted straight after.
        QCoreApplication::sendEvent(menu, &move);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(0).toString(), QStringLiteral("There is no layer below to merge onto"));
        QVERIFY(spy.last().at(1).toBool());
        // Moving within the same entry says it once.
        QMouseEvent again(QEvent::MouseMove, QPointF(at + QPoint(3, 0)), menu->mapToGlobal(QPointF(at + QPoint(3, 0))),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &again);
        QCOMPARE(spy.count(), 1);
        // The disabled entry never becomes the menu's active action.
        QVERIFY(menu->activeAction() != merge);
        menu->hide();
        window.restoreCursor();
    }

    // A filter entry that cannot act on the current layer says why when the pointer is over it: one
    // window, each kind of layer made current in turn.
    void filterReasons()
    {
        // Uses one window and makes each kind of layer current in turn, checking the reason each
        // gives.
        Morvanta window({QStringLiteral("morvanta")});
        Project* project = newProject(window);
        Layer* background = project->currentLayer();
        // Reruns the rules, expects the entry on exactly when no reason is given, and expects the
        // hover to show either the entry's status tip or the reason as an error.
        const auto check = [&](const char* action, const QString& tip) {
            window.updateActions();
            QAction* a = window.findChild<QAction*>(QLatin1String(action));
            QVERIFY(a);
            QCOMPARE(a->isEnabled(), tip.isEmpty());
            QSignalSpy spy(&window, &Morvanta::statusTipShown);
            a->hover();
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).toString(), tip.isEmpty() ? a->statusTip() : tip);
            QCOMPARE(spy.at(0).at(1).toBool(), !tip.isEmpty());
            window.restoreCursor();
        };
        // The opaque bitmap background accepts Invert.
        check("actionInvert", QString());

        auto* text = new TextLayer(project);
        project->insertLayer(text, nullptr);
        project->setCurrentLayer(text);
        check("actionInvert", QStringLiteral("Filters work on pixels: rasterize the text layer first"));

        // A 40 by 30 RGB image with 16 bits per channel, the same size as the project.
        FIBITMAP* raw = FreeImage_AllocateT(FIT_RGB16, 40, 30);
        QVERIFY(raw);
        auto* rawLayer = new CameraRawLayer(project, raw);
        project->insertLayer(rawLayer, nullptr);
        project->setCurrentLayer(rawLayer);
        check("actionInvert", QStringLiteral("Filters work on pixels: rasterize the camera raw layer first"));

        window.action(QStringLiteral("actionNew_LevelsFilter_Layer"))->trigger();
        // As in enableRules, an open adjustment dialog is closed so the new layer stays current.
        if (window.filterEditor()->isEditing()) window.onCompleteEditingAdjustment(1);
        QVERIFY(qobject_cast<AdjustmentLayer*>(project->currentLayer()));
        check("actionInvert",
              QStringLiteral("Filters work on pixels: an adjustment layer has none. Select a bitmap layer"));

        // Back on the bitmap with its mask selected the surface is mono: the Channel Mixer refuses
        // it while Invert still works.
        project->setCurrentLayer(background);
        window.action(QStringLiteral("actionReveal_All"))->trigger();
        background->setIsMaskSelected(true);
        check("actionChannel_Mixer", QStringLiteral("This filter does not work on a layer mask"));
        check("actionInvert", QString());
    }

    // Entries whose handler another part of the editor installs: with it they follow their rules;
    // without it they are off in every state and their keys do nothing; a new handler enables them.
    void pendingEntries_data()
    {
        // Entries whose handler can be taken away and put back.
        QTest::addColumn<QString>("name");
        for (const char* n : {"actionNew_Project", "actionClose_All", "actionPrint", "actionClear_Selection",
                              "actionResize_Image", "actionResize_Canvas", "actionGrid_Options", "actionAbout_Morvanta"})
            QTest::addRow("%s", n) << QString::fromLatin1(n);
    }
    // Removes each entry's handler and restores it, checking that the entry turns pending and off,
    // then live and on.
    void pendingEntries()
    {
        QFETCH(QString, name);
        Morvanta window({QStringLiteral("morvanta")});
        QAction* a = window.action(name);
        // A fresh window has every handler installed, so nothing here is pending.
        QVERIFY(!window.isPendingAction(a));
        Project* project = newProject(window);
        // Selecting all makes sure every listed entry has what its rule needs, so each starts
        // enabled.
        window.action(QStringLiteral("actionSelect_All"))->trigger();
        QVERIFY(a->isEnabled());

        // An empty function marks the entry pending.
        window.setActionHandler(name, {});
        QVERIFY(window.isPendingAction(a));
        QVERIFY(!a->isEnabled());
        // The undo index before the trigger; it must not move, showing no command ran.
        const int steps = project->undoStack()->index();
        a->trigger(); // disabled: nothing runs
        QCOMPARE(project->undoStack()->index(), steps);

        int runs = 0;
        // A counting handler takes the entry out of the pending state and turns it back on.
        window.setActionHandler(name, [&runs] { ++runs; });
        QVERIFY(!window.isPendingAction(a));
        QVERIFY(a->isEnabled());
        a->trigger();
        QCOMPARE(runs, 1);
        // Clearing the handler again turns the entry off.
        window.setActionHandler(name, {});
        QVERIFY(!a->isEnabled());
    }

    // Tool entries look the tool up by class name whenever the rules run.
    void toolEntries_data()
    {
        // Each transform entry paired with the tool class it switches to.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("toolClass");
        QTest::newRow("rotate/scale") << "actionRotateScale" << QByteArray("BasicTransformTool");
        QTest::newRow("perspective") << "actionPerspective" << QByteArray("PerspectiveTransformTool");
        QTest::newRow("skew") << "actionSkew" << QByteArray("SkewTransformTool");
        QTest::newRow("corner pin") << "actionFree_Transform" << QByteArray("FreeTransformTool");
    }
    // The entry is on and not pending exactly when the registry holds the tool.
    void toolEntries()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, toolClass);
        Morvanta window({QStringLiteral("morvanta")});
        newProject(window);
        QAction* a = window.action(name);
        // Looks the tool up by class name in the window's registry.
        const bool present = window.toolRegistry()->tool(toolClass.constData()) != nullptr;
        QCOMPARE(a->isEnabled(), present);
        QCOMPARE(window.isPendingAction(a), !present);
        if (!present) {
            // Without the tool, triggering must leave the current tool unchanged.
            Tool* before = window.currentTool();
            a->trigger();
            QCOMPARE(window.currentTool(), before);
        } else {
            a->trigger();
            // inherits accepts the class itself or any subclass.
            QVERIFY(window.currentTool()->inherits(toolClass.constData()));
        }
    }

    // The Window menu's entries follow their project's file name.
    void projectEntries()
    {
        // Follows a project's Window entry through renaming, editing and switching between
        // projects.
        Morvanta window({QStringLiteral("morvanta")});
        Project* first = newProject(window);
        // Each project gets its own entry, checked while it is the current project.
        QAction* entry = window.projectAction(first);
        QVERIFY(entry && entry->isChecked());
        QCOMPARE(entry->text(), QStringLiteral("Untitled"));
        QVERIFY(window.filterLockedActions().contains(entry));
        // Project entries are added after the trailing separator at the end of the Window menu.
        QVERIFY(window.menuBar()->findChild<QMenu*>(QStringLiteral("menuWindow"))->actions().endsWith(entry));
        first->setFilename(QStringLiteral("/some/where/renamed.mvx"));
        // The entry shows the file name without its directory.
        QCOMPARE(entry->text(), QStringLiteral("renamed.mvx"));
        // Unsaved changes do not show in the entry.
        window.onNewLayer();
        QCOMPARE(entry->text(), QStringLiteral("renamed.mvx"));
        // Adding a second project makes it current, moving the check to its entry.
        Project* second = newProject(window);
        QVERIFY(window.projectAction(second)->isChecked());
        QVERIFY(!entry->isChecked());
        // Triggering the first project's entry makes that project current again.
        entry->trigger();
        QCOMPARE(window.project(), first);
        QVERIFY(entry->isChecked());
    }

    // Panels and grid entries keep their checks in step with the window and the canvas.
    void viewToggles()
    {
        // Checks that each toggle and the state it controls stay in step, whichever side changes.
        Morvanta window({QStringLiteral("morvanta")});
        newProject(window);
        QAction* layers = window.action(QStringLiteral("actionLayers"));
        QAction* nav = window.action(QStringLiteral("actionNavigator"));
        // The Layers panel starts hidden and the Navigator shown, matching the table's checked
        // column.
        QVERIFY(!window.isLayersPanelVisible());
        layers->trigger();
        QVERIFY(window.isLayersPanelVisible());
        QVERIFY(layers->isChecked());
        // Changing the window directly updates the action's check without a trigger.
        window.setIsLayersPanelVisible(false);
        QVERIFY(!layers->isChecked());
        QVERIFY(window.isNavVisible());
        nav->trigger();
        QVERIFY(!window.isNavVisible());
        QVERIFY(!nav->isChecked());
        window.setIsNavVisible(true);
        QVERIFY(nav->isChecked());
        // The grid checks run only when the window has a canvas.
        if (ImageCanvasItem* canvas = window.canvas()) {
            window.action(QStringLiteral("actionShow_Grid"))->trigger();
            QVERIFY(canvas->showGrid());
            window.action(QStringLiteral("actionSnap_To_Grid"))->trigger();
            QVERIFY(canvas->snapToGrid());
            // The grid is turned off on the canvas directly, not through the action.
            canvas->setShowGrid(false);
            // A no-op handler keeps Grid Options from being pending, so triggering it runs.
            window.setActionHandler(QStringLiteral("actionGrid_Options"), [] {});
            window.action(QStringLiteral("actionGrid_Options"))->trigger();
            // After the trigger the Show Grid check reads the canvas's false, while Snap To Grid
            // stays checked.
            QVERIFY(!window.action(QStringLiteral("actionShow_Grid"))->isChecked());
            QVERIFY(window.action(QStringLiteral("actionSnap_To_Grid"))->isChecked());
        }
    }

    // The Help entries open nothing without a site address; only https addresses count.
    void website()
    {
        // The address is fixed by the build; any non-empty one must start with https.
        const QString site = Morvanta::websiteAddress();
        QVERIFY(site.isEmpty() || site.startsWith(QStringLiteral("https://")));
        Morvanta window({QStringLiteral("morvanta")});
        // Without an address nothing is opened and nothing is reported.
        QSignalSpy spy(&window, &Morvanta::statusTipShown);
        // The Help entries are triggered only in a build with no address, and then must report
        // nothing.
        if (site.isEmpty()) {
            window.action(QStringLiteral("actionContents"))->trigger();
            window.action(QStringLiteral("actionVisit_Website"))->trigger();
            QCOMPARE(spy.count(), 0);
        }
    }

    // A language change sets the texts again and keeps every shortcut.
    void languageChange()
    {
        // A fresh window receives one language change, after which its shortcuts and texts are
        // read again.
        Morvanta window({QStringLiteral("morvanta")});
        QEvent change(QEvent::LanguageChange);
        // sendEvent delivers synchronously, so the texts are already reset when the checks run.
        QCoreApplication::sendEvent(&window, &change);
        // Entries with several shortcuts keep all of them in order after the texts are set again.
        QCOMPARE(keysOf(window.action(QStringLiteral("actionZoom_In"))), expectedKeys("Ctrl++|Ctrl+="));
        QCOMPARE(keysOf(window.action(QStringLiteral("actionZoomActualPixels"))), expectedKeys("Ctrl+1|Ctrl+Alt+0"));
        QCOMPARE(keysOf(window.action(QStringLiteral("actionResize_Image"))), expectedKeys("Ctrl+Alt+I"));
        // No translator is installed here, so the source text comes back unchanged.
        QCOMPARE(window.action(QStringLiteral("actionUndo"))->text(), QStringLiteral("Undo"));
    }

private:
    // One window for the checks that only read the form.
    std::unique_ptr<Morvanta> m_shared;
};

// Creates the application object and runs every slot above in declaration order.
QTEST_MAIN(TestMenuForm)
#include "tst_menuform.moc"
