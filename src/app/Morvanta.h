#pragma once

#include "filters/MainWindow.h"

#include <QHash>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>

Q_MOC_INCLUDE("document/layers/Layer.h")

class BrushPresetManager;
class ChangeProjectAction;
class CommandGlue;
class DocumentFiles;
class FilterEditor;
class Filter;
class ImageCanvasItem;
class Layer;
class InfoWidget;
class MainView;
class ObjectModel;
class Project;
class QAction;
class QActionGroup;
class QMenu;
class QQuickItem;
class ThumbnailQueue;
class Tool;
class ToolRegistry;
class VersionCheck;
struct VersionInfo;

// The main window: hosts the main declarative view, holds the open projects and switches between
// them, routes keys to the canvas and implements the shell interface the lower libraries call.
// GUI thread only.
class Morvanta : public QMainWindow, public MainWindow
{
    Q_OBJECT
    Q_MOC_INCLUDE("document/Project.h")
    Q_MOC_INCLUDE(<QQuickItem>)
    Q_MOC_INCLUDE("document/Tool.h")
    Q_PROPERTY(Project* project READ project NOTIFY projectChanged)
    Q_PROPERTY(QObject* openProjects READ openProjectsObject CONSTANT)
    Q_PROPERTY(QObject* recentProjects READ recentProjectsObject CONSTANT)
    Q_PROPERTY(QObject* tools READ toolsObject CONSTANT)
    Q_PROPERTY(QObject* brushPresetManager READ brushPresetManager CONSTANT)
    Q_PROPERTY(QObject* infoWidget READ infoWidget CONSTANT)
    Q_PROPERTY(bool isLayersPanelVisible READ isLayersPanelVisible WRITE setIsLayersPanelVisible NOTIFY
                   layersPanelVisibilityChanged)
    Q_PROPERTY(bool isNavVisible READ isNavVisible WRITE setIsNavVisible NOTIFY navVisibilityChanged)
    Q_PROPERTY(bool isEditingAFilter READ isEditingAFilter NOTIFY isEditingAFilterChanged)
    Q_PROPERTY(bool showDebugOptions READ showDebugOptions CONSTANT)
    Q_PROPERTY(float uiScale READ uiScale WRITE setUiScale NOTIFY uiScaleChanged)
public:
    explicit Morvanta(const QStringList& arguments);
    ~Morvanta() override;

    // The shell interface.
    void runCommand(Command* cmd, Tool* requester) override;
    void runHeld(const QString& label, const std::function<void()>& work) override;
    Q_INVOKABLE void showStatusTip(const QString& tip, bool isError) override;
    // While kept, the status tip shown stays on the screen (a file being written or read); let go,
    // it hides two seconds later unless another replaces it.
    void keepStatusTip(bool keep);
    void setCopiedRect(const QRect& rect) override { m_copiedRect = rect; }
    QRect copiedRect() const override { return m_copiedRect; }
    Q_INVOKABLE void zoomFit() override;
    Q_INVOKABLE void startCommand(const QString& name, QObject* target, const QString& property) override;
    Q_INVOKABLE void startCompositeCommand(const QString& name) override;
    Q_INVOKABLE void setUndoCommand(QObject* target, const QString& property, const QVariant& value) override;
    Q_INVOKABLE void endCommand() override;
    // A control's own edit only (a slider's late commit): nothing when another edit is pending now.
    Q_INVOKABLE void endCommand(QObject* target, const QString& property);
    Q_INVOKABLE void setNoUndo(QObject* target, const QString& property, const QVariant& value) override;
    Q_INVOKABLE void setWithUndo(const QString& name, QObject* target, const QString& property,
                                 const QVariant& value) override;
    Q_INVOKABLE void cancelCommand() override;
    Q_INVOKABLE void cancelCommand(QObject* target, const QString& property);
    void showMessage(const QString& title, const QString& text) override;
    int execDialog(const QString& qmlUrl, QObject* controller, bool frameless) override;

    Project* project() const { return m_project; }
    void setProject(Project* p);
    Filter* activeFilter() const;
    bool isEditingAFilter() const;
    Tool* currentTool() const override;
    // The last non-transient tool that was current before the current one.
    Tool* previousTool() const override;
    ToolRegistry* toolRegistry() const { return m_toolRegistry; }
    void setArrowCursor();
    void restoreCursor() override;
    bool isArrowCursorPushed() const { return m_arrowCursorPushed; }

    ObjectModel* openProjects() const { return m_openProjects; }
    QObject* openProjectsObject() const;
    QObject* recentProjectsObject() const;
    QObject* toolsObject() const;
    QObject* brushPresetManager() const;
    // Applies a preset to the current tool's brush when the current tool is a brush tool.
    Q_INVOKABLE void setBrushPreset(QObject* preset);
    QObject* infoWidget() const;
    bool isLayersPanelVisible() const { return m_isLayersPanelVisible; }
    void setIsLayersPanelVisible(bool visible);
    bool isNavVisible() const { return m_isNavVisible; }
    void setIsNavVisible(bool visible);
    bool showDebugOptions() const { return false; }
    float uiScale() const { return m_uiScale; }
    void setUiScale(float scale);
    // The default interface scale for a screen of this height.
    static float defaultUiScale(int screenHeight);

    MainView* mainView() const { return m_view; }
    ImageCanvasItem* canvas() const { return m_canvas; }
    // Ends a press on the canvas, as its button let go where the pointer was last seen, so that a
    // stroke becomes its own step in its own project before anything else acts. The one path for it:
    // the window's input watch (eventFilter) calls it for any input that may act on a document while a
    // button is down on the canvas, and the few entry points that are no input of this window (a
    // second launch's hand-off, closing a project) call it too.
    void endCanvasPress();
    QStringList commandLineFiles() const { return m_commandLineFiles; }
    QActionGroup* projectActionGroup() const { return m_projectGroup; }
    QAction* projectAction(Project* p) const;

    // Appends a project, makes it current and gives it a Window-menu entry. The window owns it.
    void addProject(Project* project);
    // Opens an image file as a new project; reports a failure in a message box and returns null.
    Project* openProjectFile(const QString& fileName);
    // Closes one project, asking first (save, discard or cancel) when it has unsaved changes; a stroke
    // still queued counts. True when the project was closed; false (and the project stays open and
    // current) after Cancel, a failed or cancelled save, or a save that left it modified.
    bool closeProject(Project* project);
    // Closes every project without asking: the teardown after the event loop has ended.
    void closeAllProjects();
    // Closes the projects in the order they were opened, asking for each; stops at the first one
    // that stays open. True when none is left.
    bool onCloseAll();
    // Closes every project (asking), then writes the window and save settings, hides the window and
    // ends the event loop. False, with nothing written, when the user kept a project open.
    Q_INVOKABLE bool quitApplication();
    void writeWindowSettings();
    // The live filter edits, and the file operations with the remembered save settings.
    FilterEditor* filterEditor() const { return m_filterEditor; }
    DocumentFiles* documentFiles() const { return m_files; }

    // The menu entries and the lists that drive their enabled states.
    QAction* action(const QString& objectName) const;
    const QList<QAction*>& projectActions() const { return m_projectActionList; }
    const QList<QAction*>& filterLockedActions() const { return m_filterLockedActions; }
    const QList<QAction*>& filterActions() const { return m_filterActions; }
    const QList<QAction*>& noProjectActions() const { return m_noProjectActions; }
    // Installs (or, with an empty function, removes) the handler of a menu entry whose work comes
    // from elsewhere (New, Close All, Print, Preferences, Fill Selection, Resize Image, Resize
    // Canvas, Grid Options, About). Without a handler the entry stays disabled.
    void setActionHandler(const QString& objectName, std::function<void()> handler);
    bool hasActionHandler(const QString& objectName) const { return m_actionHandlers.contains(objectName); }
    // True when an entry waits for a piece not yet there: a handler, a tool or a filter.
    bool isPendingAction(QAction* action) const;
    // Applies the enable rules to every entry.
    void updateActions();
    // The hover tip of a menu entry: its status tip while enabled, else why it is off (its tool tip
    // when the rules give no reason), as an error.
    void showActionTip(QAction* action);
    // The address of the maker's web site (https only; empty opens nothing).
    static QString websiteAddress();

    // Recent files ("RecentFiles", at most eight, most recent first): File > Recent and the welcome
    // screen's row. A document with a file name goes to the front and its preview becomes the file's
    // thumbnail; the list and the row are rebuilt from the settings.
    void addRecentFile(Project* project);
    void updateRecentFilesMenu();
    const QList<QAction*>& recentFileActions() const { return m_recentFileActions; }
    ThumbnailQueue* thumbnailQueue() const { return m_thumbnails; }

public Q_SLOTS:
    void selectNextProject();
    void selectPrevProject();
    Q_INVOKABLE void selectProject(int index);
    void showStatusTip(const QString& tip) { showStatusTip(tip, false); }
    Q_INVOKABLE bool isMouseInside(QQuickItem* item) const;
    Q_INVOKABLE void focusView();
    Q_INVOKABLE QString versionString() const { return QStringLiteral("1.6.0"); }
    Q_INVOKABLE void setCursorShape(const QString& shape);
    Q_INVOKABLE void enableColourDropping();
    Q_INVOKABLE QColor pickColourFromScreen(const QPoint& p) const;
    Q_INVOKABLE void pickColourFromDialog(QObject* obj, const QString& propname);
    // The installed font families of every writing system, and the index of one in that list (-1
    // when absent); for the text tool's font list.
    Q_INVOKABLE QStringList fontFamilies() const;
    Q_INVOKABLE int fontFamilyIndex(const QString& family) const;
    void showProjectChooser();
    void showWelcomeScreen(bool show);
    // Files a second launch handed over: opened in order (at once, or when the open dialog or filter
    // edit ends), then the chooser when several projects are open, and the window comes to the front.
    void onAppMsgReceived(const QStringList& fileNames);
    // File > Preferences: the interface scale.
    void onShowPreferences();
    // The once-per-start question for a newer release, asked after the window first shows.
    VersionCheck* versionCheck() const { return m_versionCheck; }
    void onReloadQML();
    void onOpenProject();
    void onUndo();
    void onRedo();
    void onNewProject();
    void onOpenRecentFile();
    void onClearRecentFiles();
    void onShowActionTip();
    void updateWindowTitle();
    void onTransformRotateScale();
    void onFreeTransform();
    void onPerspectiveTransform();
    void onSkewTransform();
    void onToggleShowGrid();
    void onToggleSnapToGrid();
    void onGridOptions();
    void onToggleLayersPanel();
    void onToggleNavigator();
    void onFullscreenToggled();
    void onHelpContents();
    void onHelpTutorials();
    void onVisitWebsite();
    Q_INVOKABLE void openProject(const QString& fileName) { openProjectFile(fileName); }
    void onCloseProject();
    void onSelectLayer(int index, bool addToSelected);
    void setTool(Tool* tool) override;
    void onUndoCleanStateChanged(bool isClean);
    void onFilterTriggered(Filter* filter);
    void onFilterAccepted();
    void completeFilter();
    void onAddAdjustmentLayer(const QString& filterName);
    void editAdjustmentLayer();
    void onCompleteEditingAdjustment(int result);
    void onShowFilterSelectionMaskChanged();
    Q_INVOKABLE void openImageOntoLayer(const QString& fileName);
    void onOpenImageOntoLayer();
    Q_INVOKABLE bool saveProject(Project* project);
    Q_INVOKABLE bool saveProjectAs(Project* project);
    bool onSaveProject();
    bool onSaveProjectAs();

    // Layer, mask and selection edits: each runs one command on the current project.
    void onNewLayer();
    void onNewLayerFromMerged();
    void onDuplicateLayer();
    void onDeleteLayer();
    void onApplyMask();
    void onDeleteMask();
    void onEnableMask();
    void onDisableMask();
    void onMergeDown();
    void onFlatten();
    void onRasteriseLayer();
    void onAddMaskShowAll();
    void onAddMaskHideAll();
    void onAddMaskShowSelection();
    void onAddMaskHideSelection();
    void onReorderLayer(int layerIdx, int targetIdx);
    void onSelectAll();
    void onSelectNone();
    // Fill Selection: asks for transparency or a colour (remembered) and fills the selected pixels of
    // the current layer with it.
    void onClearSelection();
    // Image > Resize Image / Resize Canvas: the size dialogs, then the resize command. A size the
    // document refuses shows the document's error and changes nothing.
    void onResizeImage();
    void onResizeCanvas();
    // Help > About, and File > Print (the current image on one page, as large as fits).
    void onShowAboutBox();
    void onPrint();
    // Posted to the event loop, so the declarative item asking has finished its handler first.
    void deleteLayerLater();
    void mergeDownLater();
    void mergeAllLater();
    Q_INVOKABLE void setSelectionFromLayer(Layer* layer);
    Q_INVOKABLE void setSelectionFromMask(Layer* layer);
    // Why the Layer menu entry `actionName` (its object name) would be off for the layer at `layerIdx`,
    // by the menu bar's own rules; empty when it is on. For the layer panel's context menu, which acts
    // on the row it was opened on rather than on the current layer.
    Q_INVOKABLE QString layerActionRefusal(const QString& actionName, int layerIdx) const;
    // Canvas and layer turns, flips and crops.
    void onRotateCanvas90();
    void onRotateCanvas180();
    void onRotateCanvas270();
    void onFlipCanvasHorizontal();
    void onFlipCanvasVertical();
    void onCropToSelection();
    void onRotateSelection90();
    void onRotateSelection180();
    void onRotateSelection270();
    void onFlipSelectionHorizontal();
    void onFlipSelectionVertical();
    // Clipboard edits of the current layer or the merged image.
    void onCut();
    void onCopy();
    void onCopyMerged();
    void onPaste();

Q_SIGNALS:
    void projectChanged();
    void layersPanelVisibilityChanged();
    void navVisibilityChanged();
    void uiScaleChanged();
    void isEditingAFilterChanged();
    void colourPicked(const QVariant& col);
    // Every status tip shown in the main view, as shown.
    void statusTipShown(const QString& tip, bool isError);

protected:
    bool event(QEvent* event) override;
    // Watches the application's input while a button is down on the canvas: see endCanvasPress.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setupUi();
    // Lets go of every key the canvas's tool or filter holds pressed: each gets its release.
    void releaseCanvasHeldKeys();
    // Input that may act on a document (or leave the window) while a button is down on the canvas.
    bool endsCanvasPress(QObject* watched, QEvent* event) const;
    // Opens the files named on the command line once the window is on the screen (or after a short
    // wait for it), so that their opening's progress shows over it.
    void openCommandLineFiles();
    void setupMenuForm();
    void retranslateUi();
    void createMenus();
    void createFilterRows();
    void applyLayerRules();
    QString layerRefusal(const QString& actionName, Layer* layer) const;
    void connectAction(QAction* action, std::function<void()> handler, bool lock);
    void addMenuAction(QMenu* menu, QAction* action, bool lock);
    void addFilterMenuAction(QMenu* menu, QAction* action);
    void runActionHandler(const QString& objectName);
    void invokeCanvas(const char* function);
    // A selection shape still pending (Accept and Cancel showing) is the selection the user sees: the
    // handlers that read the selection commit it first, as its own step.
    void commitSelectionShape();
    // Takes a project out of the list and the Window menu, selects its neighbour and deletes it.
    void removeProject(Project* project);

    void openHandedOverFiles();

    void showNewVersion(const VersionInfo& info);
    // Installs the handlers of Fill Selection, the size dialogs, Grid Options, About and Print.
    void installDialogHandlers();
    void createRecentFilesMenu();

    VersionCheck* m_versionCheck = nullptr;
    bool m_versionAsked = false;
    // Files handed over by later launches, waiting for a moment without a modal dialog.
    QStringList m_handedOverFiles;
    bool m_handOffPending = false;
    bool m_openingHandedOver = false;

    MainView* m_view = nullptr;
    ObjectModel* m_openProjects = nullptr;
    ObjectModel* m_recentProjects = nullptr;
    ObjectModel* m_tools = nullptr;
    Project* m_project = nullptr;
    QActionGroup* m_projectGroup = nullptr;
    QHash<Project*, ChangeProjectAction*> m_projectActions;
    QList<QAction*> m_projectActionList;
    QList<QAction*> m_filterLockedActions;
    QList<QAction*> m_filterActions;
    QList<QAction*> m_noProjectActions;
    QHash<QString, std::function<void()>> m_actionHandlers;
    bool m_filterLocked = false;
    QMenu* m_menuWindow = nullptr;
    QStringList m_commandLineFiles;
    QElapsedTimer m_shownAt; // since the first show, for the wait before the command line's files open
    CommandGlue* m_glue = nullptr;
    ToolRegistry* m_toolRegistry = nullptr;
    // The process-wide preset manager; owned here only when the window had to make it.
    BrushPresetManager* m_brushPresets = nullptr;
    BrushPresetManager* m_ownBrushPresets = nullptr;
    QRect m_copiedRect;
    ImageCanvasItem* m_canvas = nullptr;
    bool m_isLayersPanelVisible = false;
    bool m_isNavVisible = true;
    float m_uiScale = 1.0f;
    bool m_arrowCursorPushed = false;
    int m_rememberedKey = -1;
    // Keys whose press the canvas's tool or filter took and whose release it has not seen yet.
    QSet<int> m_canvasHeldKeys;
    FilterEditor* m_filterEditor = nullptr;
    DocumentFiles* m_files = nullptr;
    InfoWidget* m_infoWidget = nullptr;
    QList<QAction*> m_recentFileActions;
    QAction* m_clearRecentAction = nullptr;
    int m_recentShown = 0;
    ThumbnailQueue* m_thumbnails = nullptr;
};
