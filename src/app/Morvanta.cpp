#include "app/Morvanta.h"

#include "app/ChangeProjectAction.h"
#include "app/ConfirmCloseProjectController.h"
#include "app/ColourController.h"
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/DocumentFiles.h"
#include "app/clipboard/SystemClipboard.h"
#include "app/FilterEditor.h"
#include "app/MainView.h"
#include "app/MessageDialog.h"
#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/Tool.h"
#include "document/commands/RedoCommandCommand.h"
#include "document/commands/UndoCommandCommand.h"
#include "document/UndoStack.h"
#include "document/commands/LayerCommands.h"
#include "filters/Filter.h"
#include "filters/FilterRegistry.h"
#include "imaging/ImageFile.h"
#include "imaging/ObjectModel.h"
#include "items/ImageCanvasItem.h"
#include "tools/BrushPresetManager.h"
#include "tools/BrushTool.h"
#include "items/InfoOverlay.h"
#include "tools/CommandGlue.h"
#include "tools/ToolRegistry.h"
#include "tools/selection/SelectionToolBase.h"
#include "app/version/VersionCheck.h"
#include "app/dialogs/NewProjectController.h"
#include "app/open/DecodeAhead.h"
#include "app/open/HeldInput.h"

#include <optional>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenuBar>
#include <QRegularExpression>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMimeData>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWindow>

#include <FreeImage.h>

#include <utility>

namespace {
const QString MainDocument = QStringLiteral("qrc:///Qml/Main.qml");

// The file dialogs of a filter's preset buttons: no parent, caption, folder or filter.
QString choosePresetFile(bool forSaving)
{
    if (forSaving) return getSaveFileName(nullptr, QString(), QString(), QString(), QString());
    return getOpenFileNames(nullptr, QString(), QString(), QString(), QString()).value(0);
}
} // namespace

Morvanta::Morvanta(const QStringList& arguments) : QMainWindow(nullptr)
{
    mainWindow = this;
    m_openProjects = new ObjectModel(this);
    m_recentProjects = new ObjectModel(this);
    m_toolRegistry = new ToolRegistry(this);
    m_toolRegistry->setProjectSource([this] { return m_project; });
    m_toolRegistry->setColourDroppingOff([this] {
        if (m_view) m_view->setColourDropping(false);
    });
    // The canvas attaches the tool to the current project.
    m_toolRegistry->setCanvasAttach([this](Tool* tool) {
        if (m_canvas) m_canvas->setTool(tool);
        if (m_project) m_project->setTool(tool);
    });
    m_tools = m_toolRegistry->tools();
    m_projectGroup = new QActionGroup(this);
    m_glue = new CommandGlue(this);
    m_glue->setProjectSource([this] { return m_project; });
    m_glue->setToolSource([this] { return currentTool(); });
    m_glue->setPressSource([this] { return m_canvas && m_canvas->isPressed(); });
    m_glue->setBeforeRun([this] {
        if (m_view) m_view->setColourDropping(false);
    });
    m_glue->setAfterRun([this] { updateActions(); });

    setupUi();
    // A press on the canvas ends before any other input acts (eventFilter).
    qApp->installEventFilter(this);

    QSettings settings;
    if (settings.contains(QStringLiteral("WindowGeometry"))) {
        restoreGeometry(settings.value(QStringLiteral("WindowGeometry")).toByteArray());
        restoreState(settings.value(QStringLiteral("WindowState")).toByteArray(), 0);
    } else {
        setWindowState(windowState() | Qt::WindowMaximized);
    }

    m_projectGroup->setExclusive(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);

    // The built-in brush presets, loaded once into the process-wide manager.
    m_brushPresets = BrushPresetManager::instance();
    if (!m_brushPresets) m_brushPresets = m_ownBrushPresets = new BrushPresetManager();
    if (m_brushPresets->pageCount() == 0) {
        m_brushPresets->loadPresetFile(QStringLiteral(":/Presets/Basic.mvb"));
        m_brushPresets->loadPresetFile(QStringLiteral(":/Presets/Paint.mvb"));
        m_brushPresets->loadPresetFile(QStringLiteral(":/Presets/DryMedia.mvb"));
    }
    // The information table lies over the view, above it in the window's stacking order.
    m_infoWidget = new InfoWidget(this);
    m_infoWidget->setView(m_view);

    QQmlContext* context = m_view->rootContext();
    context->setContextProperty(QStringLiteral("app"), this);
    context->setContextProperty(QStringLiteral("view"), m_view);
    context->setContextProperty(QStringLiteral("project"), QVariant::fromValue<QObject*>(nullptr));
    connect(m_view, &MainView::colourPicked, this, &Morvanta::colourPicked);

    onReloadQML();
    m_filterEditor = new FilterEditor(this);
    m_files = new DocumentFiles(this);
    SystemClipboard::install();
    connect(m_filterEditor, &FilterEditor::editingChanged, this, &Morvanta::isEditingAFilterChanged);
    connect(m_filterEditor, &FilterEditor::lockActions, this, [this](bool locked) {
        // While a filter is edited the locked entries, the tool keys and the project switches are off;
        // zoom, grid, panels and Full Screen stay usable.
        m_filterLocked = locked;
        updateActions();
    });
    createMenus();
    createRecentFilesMenu();
    Filter::setPresetFileChooser(&choosePresetFile);
    // The tools in panel order, each shortcut an action of the window; the first tool is current.
    m_toolRegistry->createTools();
    addActions(m_toolRegistry->actions());
    m_filterLockedActions << m_toolRegistry->actions();
    // A shape drawn or dropped changes what the selection entries act on.
    for (SelectionToolBase* tool : m_toolRegistry->findChildren<SelectionToolBase*>(Qt::FindDirectChildrenOnly))
        connect(tool, &SelectionToolBase::hasMadeSelectionChanged, this, &Morvanta::updateActions);
    updateActions();
    m_files->loadSaveSettings();

    // Every name given that is there is opened as from the Open dialog: a folder, or a file that cannot
    // be read, gets the same message. A name of nothing on disk is passed over, as before.
    for (int i = 1; i < arguments.size(); ++i) {
        const QFileInfo info(arguments.at(i));
        if (!arguments.at(i).isEmpty() && info.exists()) m_commandLineFiles << info.absoluteFilePath();
    }

    bool scaleOk = false;
    const float stored = settings.value(QStringLiteral("UIScale")).toFloat(&scaleOk);
    if (settings.contains(QStringLiteral("UIScale")) && scaleOk && stored >= 1.0f && stored <= 2.0f) {
        setUiScale(stored);
    } else {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const float scale = defaultUiScale(screen ? screen->geometry().height() : 0);
        setUiScale(scale);
        if (scale != 1.0f) settings.setValue(QStringLiteral("UIScale"), scale);
    }
    setProject(nullptr);
    setActionHandler(QStringLiteral("actionPreferences"), [this] { onShowPreferences(); });
    // New projects and Close All (which asks for every modified project).
    setActionHandler(QStringLiteral("actionNew_Project"), [this] { runNewProjectDialog(this); });
    setActionHandler(QStringLiteral("actionClose_All"), [this] { onCloseAll(); });
    installDialogHandlers();
    m_versionCheck = new VersionCheck(this);
    connect(m_versionCheck, &VersionCheck::newVersionAvailable, this, &Morvanta::showNewVersion);
}

Morvanta::~Morvanta()
{
    qApp->removeEventFilter(this);
    if (m_filterEditor) m_filterEditor->cancelEdit();
    closeAllProjects();
    restoreCursor();
    m_glue->cancelCommand();
    // The view and its document go first, while the window they bind to is still whole.
    m_canvas = nullptr;
    m_view->setSource(QUrl());
    delete m_view;
    m_view = nullptr;
    if (mainWindow == this) mainWindow = nullptr;
    delete m_ownBrushPresets;
}

QObject* Morvanta::brushPresetManager() const
{
    return m_brushPresets;
}

void Morvanta::setBrushPreset(QObject* preset)
{
    auto* p = qobject_cast<BrushPreset*>(preset);
    auto* tool = qobject_cast<BrushTool*>(currentTool());
    if (p && tool) p->applyTo(tool->settings());
}

float Morvanta::defaultUiScale(int screenHeight)
{
    if (screenHeight > 1500) return 2.0f;
    if (screenHeight > 1100) return 1.5f;
    return 1.0f;
}

void Morvanta::setupUi()
{
    m_view = new MainView(this);
    m_view->setObjectName(QStringLiteral("mainView"));
    setCentralWidget(m_view);
    resize(1280, 800);
    setupMenuForm();
}

void Morvanta::onUndo()
{
    if (!m_project) return;
    // A slider's step still waiting for its commit is the last action: it is what undo takes back.
    m_glue->endPending();
    // A stroke just ended is still queued: it is the step undo takes back, so it lands before the
    // history is read.
    m_project->flushCommands();
    if (m_project->undoStack()->index() > 0)
        runCommand(new UndoCommandCommand(tr("Undo")), nullptr);
    else
        showStatusTip(tr("Nothing to Undo"), false);
}

void Morvanta::onRedo()
{
    if (!m_project) return;
    m_glue->endPending();
    // A stroke still queued ends the redo steps when it lands.
    m_project->flushCommands();
    if (m_project->undoStack()->index() < m_project->undoStack()->count())
        runCommand(new RedoCommandCommand(tr("Redo")), nullptr);
    else
        showStatusTip(tr("Nothing to Redo"), false);
}

void Morvanta::invokeCanvas(const char* function)
{
    if (!m_project || !m_canvas) return;
    QMetaObject::invokeMethod(m_canvas, function);
}

QObject* Morvanta::openProjectsObject() const
{
    return m_openProjects;
}
QObject* Morvanta::recentProjectsObject() const
{
    return m_recentProjects;
}
QObject* Morvanta::toolsObject() const
{
    return m_tools;
}

QAction* Morvanta::projectAction(Project* p) const
{
    return m_projectActions.value(p);
}

void Morvanta::onReloadQML()
{
    m_view->engine()->clearComponentCache();
    // The old document's canvas goes with it.
    m_canvas = nullptr;
    m_view->setSource(QUrl(MainDocument));
    if (QQuickItem* root = m_view->rootObject())
        m_canvas = root->findChild<ImageCanvasItem*>(QStringLiteral("imageCanvas"));
    if (m_canvas) m_canvas->setPenState(m_view->penState());
    if (m_canvas) m_canvas->setTool(currentTool());
    if (m_infoWidget) {
        m_infoWidget->setCanvas(m_canvas);
        m_infoWidget->raise();
    }
}

QObject* Morvanta::infoWidget() const
{
    return m_infoWidget;
}

void Morvanta::showWelcomeScreen(bool show)
{
    if (QQuickItem* root = m_view->rootObject())
        QMetaObject::invokeMethod(root, show ? "showWelcomeScreen" : "hideWelcomeScreen");
}

void Morvanta::showProjectChooser()
{
    m_view->setFocus(Qt::OtherFocusReason);
    if (QQuickItem* root = m_view->rootObject()) QMetaObject::invokeMethod(root, "showProjectChooser");
}

void Morvanta::showStatusTip(const QString& tip, bool isError)
{
    Q_EMIT statusTipShown(tip, isError);
    if (QQuickItem* root = m_view->rootObject())
        QMetaObject::invokeMethod(root, "showStatusTip", Q_ARG(QVariant, QVariant(tip)),
                                  Q_ARG(QVariant, QVariant(isError)));
}

void Morvanta::keepStatusTip(bool keep)
{
    if (QQuickItem* root = m_view->rootObject())
        QMetaObject::invokeMethod(root, "keepStatusTip", Q_ARG(QVariant, QVariant(keep)));
}

void Morvanta::zoomFit()
{
    if (!m_project || !m_canvas) return;
    m_canvas->setZoom(std::min(m_canvas->fitScreenZoom(), 1.0f));
    m_canvas->setPan(0.0f, 0.0f);
}

void Morvanta::setProject(Project* p)
{
    if (p == m_project && p) return;
    if (m_project) {
        // An edit still pending belongs to the project it was made on, and a drag made there does not
        // go on in this one: a press on the canvas (a stroke) ends there, where the pointer was last
        // seen, before another project is shown under the pointer.
        if (p != m_project) {
            endCanvasPress();
            m_glue->closePending();
        }
        m_project->setTool(nullptr);
        m_project->setIsActive(false);
        disconnect(m_project, &Project::undoCleanStateChanged, this, &Morvanta::onUndoCleanStateChanged);
    }
    const bool changed = p != m_project;
    m_project = p;
    if (p) {
        p->setIsActive(true);
        p->setTool(currentTool());
        connect(p, &Project::undoCleanStateChanged, this, &Morvanta::onUndoCleanStateChanged);
        onUndoCleanStateChanged(p->undoStack()->isClean());
        if (ChangeProjectAction* a = m_projectActions.value(p)) a->setChecked(true);
        showWelcomeScreen(false);
    } else {
        updateWindowTitle();
        updateRecentFilesMenu();
        showWelcomeScreen(true);
    }
    m_view->rootContext()->setContextProperty(QStringLiteral("project"), QVariant::fromValue<QObject*>(p));
    updateActions();
    if (changed) Q_EMIT projectChanged();
}

void Morvanta::onUndoCleanStateChanged(bool isClean)
{
    Q_UNUSED(isClean); // the rules read the project's own state
    updateWindowTitle();
    updateActions();
}

void Morvanta::addProject(Project* project)
{
    if (!project) return;
    QQmlEngine::setObjectOwnership(project, QQmlEngine::CppOwnership);
    m_openProjects->append(project);
    auto* entry = new ChangeProjectAction(project);
    m_menuWindow->addAction(entry);
    m_projectGroup->addAction(entry);
    m_projectActions.insert(project, entry);
    m_filterLockedActions << entry;
    entry->setEnabled(!m_filterLocked);
    setProject(project);
    entry->setChecked(true);
}

void Morvanta::selectProject(int index)
{
    const QList<QObject*>& list = m_openProjects->objects();
    if (list.isEmpty()) {
        setProject(nullptr);
        return;
    }
    index = std::clamp(index, 0, int(list.size()) - 1);
    if (ChangeProjectAction* a = m_projectActions.value(static_cast<Project*>(list.at(index)))) a->trigger();
}

void Morvanta::selectNextProject()
{
    if (!m_project) return;
    const QList<QObject*>& list = m_openProjects->objects();
    const int i = int(list.indexOf(m_project));
    selectProject(i + 1 >= int(list.size()) ? 0 : i + 1);
}

void Morvanta::selectPrevProject()
{
    if (!m_project) return;
    const QList<QObject*>& list = m_openProjects->objects();
    const int i = int(list.indexOf(m_project));
    selectProject(i < 1 ? int(list.size()) - 1 : i - 1);
}

Project* Morvanta::openProjectFile(const QString& fileName)
{
    return m_files->openProject(fileName);
}

bool Morvanta::closeProject(Project* project)
{
    if (!project || !m_openProjects->objects().contains(project)) return false;
    // A stroke under way is a change of the project it was made on, counted like any other.
    endCanvasPress();
    // An edit still pending and a stroke still queued for the command thread count as changes: both
    // land before deciding.
    if (project == m_project) m_glue->endPending();
    project->flushCommands();
    // A document saved on its close holds the input from the save until it has gone and the next one
    // is shown: a key typed meanwhile would otherwise act on that next document.
    std::optional<HeldInput> held;
    bool saved = false;
    if (!project->undoStack()->isClean()) {
        // Shown while asked about; a project under a filter edit is the current one and stays so.
        if (project != m_project && !isEditingAFilter())
            selectProject(int(m_openProjects->objects().indexOf(project)));
        ConfirmCloseProjectController controller(project);
        QDialog* dialog = createDialog(this, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &controller, false);
        auto* view = dialog->findChild<DialogView*>();
        // A question that cannot be shown cannot be answered: nothing is closed.
        const int result = view && view->rootObject() ? runModalDialog(dialog) : int(DialogView::Reject);
        delete dialog;
        if (result == DialogView::Accept) {
            held.emplace(BusyWork::Saving, std::function<void()>(), true);
            if (!saveProject(project)) return false;
            saved = true;
            // Saved as a flattened image, a layered project still holds unsaved layers: it stays open.
            project->flushCommands();
            if (!project->undoStack()->isClean()) return false;
        } else if (result != DialogView::Discard) {
            return false;
        }
    }
    // A filter edit on this project ends with it, as cancelled, before the project goes.
    if (project == m_project && isEditingAFilter()) m_filterEditor->cancelEdit();
#ifdef MORVANTA_TEST_HOOKS
    // Window tests act while a document saved on its close goes (type keys, say).
    if (saved)
        if (const auto& hook = closeRemovingHookForTests()) hook();
#endif
    removeProject(project);
    return true;
}

void Morvanta::removeProject(Project* project)
{
    const int index = int(m_openProjects->objects().indexOf(project));
    if (index < 0) return;
    if (project == m_project && m_canvas) m_canvas->setProject(nullptr);
    m_openProjects->remove(project);
    // The one before the closed project becomes current (clamped: the new first one when the first was
    // closed); with none left the welcome screen returns.
    selectProject(index - 1);
    if (project == m_project) setProject(nullptr);
    if (ChangeProjectAction* a = m_projectActions.take(project)) {
        m_projectGroup->removeAction(a);
        m_menuWindow->removeAction(a);
        m_filterLockedActions.removeAll(a);
        delete a;
    }
    delete project;
}

void Morvanta::closeAllProjects()
{
    while (!m_openProjects->isEmpty())
        removeProject(static_cast<Project*>(m_openProjects->objects().last()));
}

bool Morvanta::onCloseAll()
{
    while (!m_openProjects->isEmpty())
        if (!closeProject(static_cast<Project*>(m_openProjects->objects().first()))) return false;
    return true;
}

bool Morvanta::quitApplication()
{
    if (!onCloseAll()) return false;
    writeWindowSettings();
    m_files->storeSaveSettings();
    hide();
    QCoreApplication::quit();
    return true;
}

void Morvanta::onCloseProject()
{
    if (m_project) closeProject(m_project);
}

void Morvanta::writeWindowSettings()
{
    QSettings settings;
    settings.setValue(QStringLiteral("WindowGeometry"), saveGeometry());
    settings.setValue(QStringLiteral("WindowState"), saveState(0));
}

void Morvanta::onOpenProject()
{
    m_files->onOpenProject();
}

void Morvanta::onNewProject()
{
    runActionHandler(QStringLiteral("actionNew_Project"));
}

void Morvanta::onSelectLayer(int index, bool addToSelected)
{
    if (!m_project) return;
    auto* command = new SelectLayerCommand(index, addToSelected);
    command->setName(tr("Select Layer"));
    runCommand(command, nullptr);
}

void Morvanta::setTool(Tool* tool)
{
    m_toolRegistry->setTool(tool);
}

void Morvanta::commitSelectionShape()
{
    if (m_project) m_glue->commitSelectionShape();
}

Tool* Morvanta::currentTool() const
{
    return m_toolRegistry ? m_toolRegistry->currentTool() : nullptr;
}

Tool* Morvanta::previousTool() const
{
    return m_toolRegistry ? m_toolRegistry->previousTool() : nullptr;
}

void Morvanta::setIsLayersPanelVisible(bool visible)
{
    if (visible == m_isLayersPanelVisible) return;
    m_isLayersPanelVisible = visible;
    if (QAction* a = action(QStringLiteral("actionLayers"))) a->setChecked(visible);
    Q_EMIT layersPanelVisibilityChanged();
}

void Morvanta::setIsNavVisible(bool visible)
{
    if (visible == m_isNavVisible) return;
    m_isNavVisible = visible;
    if (QAction* a = action(QStringLiteral("actionNavigator"))) a->setChecked(visible);
    Q_EMIT navVisibilityChanged();
}

void Morvanta::setUiScale(float scale)
{
    if (scale == m_uiScale) return;
    m_uiScale = scale;
    QSettings().setValue(QStringLiteral("UIScale"), scale);
    if (m_infoWidget) m_infoWidget->setScale(scale);
    Q_EMIT uiScaleChanged();
}

// ---- Commands and the property glue ----

void Morvanta::runCommand(Command* cmd, Tool* requester)
{
    m_glue->runCommand(cmd, requester);
}

void Morvanta::setNoUndo(QObject* target, const QString& property, const QVariant& value)
{
    CommandGlue::setNoUndo(target, property, value);
}

void Morvanta::setWithUndo(const QString& name, QObject* target, const QString& property,
                           const QVariant& value)
{
    m_glue->setWithUndo(name, target, property, value);
}

void Morvanta::startCommand(const QString& name, QObject* target, const QString& property)
{
    m_glue->startCommand(name, target, property);
}

void Morvanta::startCompositeCommand(const QString& name)
{
    m_glue->startCompositeCommand(name);
}

void Morvanta::setUndoCommand(QObject* target, const QString& property, const QVariant& value)
{
    m_glue->setUndoCommand(target, property, value);
    // The document has changed before its history shows it: Save is offered from now.
    if (m_project && m_glue->hasPendingChange())
        if (QAction* save = action(QStringLiteral("actionSave_Project")); save && !save->isEnabled()) updateActions();
}

void Morvanta::endCommand()
{
    m_glue->endCommand();
}

void Morvanta::endCommand(QObject* target, const QString& property)
{
    m_glue->endCommand(target, property);
}

void Morvanta::cancelCommand()
{
    m_glue->cancelCommand();
}

void Morvanta::cancelCommand(QObject* target, const QString& property)
{
    m_glue->cancelCommand(target, property);
}

void Morvanta::showMessage(const QString& title, const QString& text)
{
    MessageDialog::showMessage(title, text);
}

int Morvanta::execDialog(const QString& qmlUrl, QObject* controller, bool frameless)
{
    QDialog* dialog = createDialog(this, QUrl(qmlUrl), controller, frameless);
    auto* view = dialog->findChild<DialogView*>();
    // A document that cannot be shown cannot be answered: the caller's default (accept) applies.
    const int result = view && view->rootObject() ? runModalDialog(dialog) : int(DialogView::Accept);
    delete dialog;
    return result;
}

// ---- Cursors, colours and small helpers ----

void Morvanta::setArrowCursor()
{
    if (m_arrowCursorPushed) return;
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    m_arrowCursorPushed = true;
}

void Morvanta::restoreCursor()
{
    if (!m_arrowCursorPushed) return;
    QApplication::restoreOverrideCursor();
    m_arrowCursorPushed = false;
}

bool Morvanta::isMouseInside(QQuickItem* item) const
{
    if (!item) return false;
    const QPoint local = m_view->mapFromGlobal(QCursor::pos());
    const QPointF topLeft = item->mapToScene(QPointF(0, 0));
    return QRect(int(topLeft.x()), int(topLeft.y()), int(item->width()), int(item->height())).contains(local);
}

void Morvanta::focusView()
{
    m_view->setFocus(Qt::OtherFocusReason);
}

void Morvanta::setCursorShape(const QString& shape)
{
    static const QHash<QString, Qt::CursorShape> shapes = {
        {QStringLiteral("arrow"), Qt::ArrowCursor},
        {QStringLiteral("cross"), Qt::CrossCursor},
        {QStringLiteral("openhand"), Qt::OpenHandCursor},
        {QStringLiteral("closedhand"), Qt::ClosedHandCursor},
        {QStringLiteral("sizeh"), Qt::SizeHorCursor},
        {QStringLiteral("sizev"), Qt::SizeVerCursor},
        {QStringLiteral("sizediagtl"), Qt::SizeFDiagCursor},
        {QStringLiteral("sizediagtr"), Qt::SizeBDiagCursor},
        {QStringLiteral("sizeall"), Qt::SizeAllCursor},
        {QStringLiteral("forbidden"), Qt::ForbiddenCursor}};
    const auto it = shapes.constFind(shape.toLower());
    if (it != shapes.constEnd()) setCursor(it.value());
}

void Morvanta::enableColourDropping()
{
    disconnect(this, &Morvanta::colourPicked, nullptr, nullptr);
    m_view->setColourDropping(true);
}

QColor Morvanta::pickColourFromScreen(const QPoint& p) const
{
    return m_view->pixelColour(p);
}

void Morvanta::pickColourFromDialog(QObject* obj, const QString& propname)
{
    if (!obj) return;
    // The object may be destroyed while the dialog runs (its document reloaded): it is then neither
    // written nor touched.
    const QPointer<QObject> target(obj);
    const QByteArray name = propname.toUtf8();
    const QColor original = obj->property(name.constData()).value<QColor>();
    if (!original.isValid()) return;
    ColourController controller(original, obj, name);
    QDialog* dialog = createDialog(this, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &controller, false);
    const int result = runModalDialog(dialog);
    delete dialog;
    if (!target) return;
    target->setProperty(name.constData(), result == int(DialogView::Accept) ? controller.colour() : original);
}

// ---- Window events ----

bool Morvanta::event(QEvent* e)
{
    if (e->type() == QEvent::ShortcutOverride && m_canvas) {
        auto* key = static_cast<QKeyEvent*>(e);
        // A key pressed again straight after it was handled is offered once more only to a tool
        // that is typing; others get each key once.
        const bool offer = key->key() != m_rememberedKey || m_canvas->receiverTakesRepeatedKeys();
        if (offer && m_canvas->dispatchKeyPress(key)) {
            e->accept();
            if (!key->isAutoRepeat()) m_canvasHeldKeys.insert(key->key());
            m_rememberedKey = key->key();
            if (m_view) m_view->swallowNextKeyPress(key->key());
            return true;
        }
    } else if (e->type() == QEvent::KeyRelease && m_canvas) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (!key->isAutoRepeat()) m_canvasHeldKeys.remove(key->key());
        if (m_canvas->dispatchKeyRelease(key)) {
            e->accept();
            return true;
        }
    } else if (e->type() == QEvent::WindowDeactivate) {
        // A key or button let go while another window has the input (a dialog it opened, another
        // program) never comes back here: the tool that took its press would keep the mode it holds
        // for the key (the brush's eyedropper while Alt is down) or go on painting as the pointer
        // moves. Such keys and a press on the canvas are let go now.
        releaseCanvasHeldKeys();
        endCanvasPress();
    }
    m_rememberedKey = -1;
    return QMainWindow::event(e);
}

bool Morvanta::eventFilter(QObject* watched, QEvent* e)
{
    if (m_canvas && m_canvas->isPressed() && endsCanvasPress(watched, e)) endCanvasPress();
    return QMainWindow::eventFilter(watched, e);
}

bool Morvanta::endsCanvasPress(QObject* watched, QEvent* e) const
{
    switch (e->type()) {
    case QEvent::Shortcut:
        // A menu entry, a tool's key or the menu bar is about to act: whatever the key.
        return true;
    case QEvent::KeyPress: {
        // A key the canvas's receiver took (and its repeats) is the receiver's own, and a modifier
        // alone asks for nothing (Shift draws on in a line, Alt picks colours): the stroke goes on.
        // Any other key may act, wherever it is delivered.
        const int key = static_cast<QKeyEvent*>(e)->key();
        return !isModifierKey(key) && !m_canvasHeldKeys.contains(key);
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A press anywhere but on the canvas: the menu bar, a panel of the view, another window.
        if (!watched->isWidgetType()) return false;
        if (watched != m_view) return true;
        return m_view->itemAt(static_cast<QMouseEvent*>(e)->position()) != m_canvas;
    default:
        return false;
    }
}

void Morvanta::endCanvasPress()
{
    if (m_canvas) m_canvas->endPress();
}

void Morvanta::releaseCanvasHeldKeys()
{
    const QSet<int> held = std::exchange(m_canvasHeldKeys, {});
    if (!m_canvas) return;
    for (const int key : held) {
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        m_canvas->dispatchKeyRelease(&release);
    }
}

void Morvanta::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    if (m_project && m_canvas)
        m_project->setViewport(m_canvas->visibleImageRect(), QPointF(m_canvas->panX(), m_canvas->panY()),
                               m_canvas->zoom(), true);
}

void Morvanta::closeEvent(QCloseEvent* e)
{
    // The title bar's close and Exit: every project is closed through the question; a cancel keeps
    // the window open. The project under a filter edit is asked about first (the edit keeps it
    // current): a cancel leaves the edit as it was, and the edit ends only when its project closes.
    if (isEditingAFilter() && m_project && !closeProject(m_project)) {
        e->ignore();
        return;
    }
    if (quitApplication())
        e->accept();
    else
        e->ignore();
}

void Morvanta::dragEnterEvent(QDragEnterEvent* e)
{
    const QMimeData* data = e->mimeData();
    if (data && (data->hasImage() || data->hasUrls())) e->acceptProposedAction();
}

void Morvanta::dragMoveEvent(QDragMoveEvent* e)
{
    e->acceptProposedAction();
}

void Morvanta::dragLeaveEvent(QDragLeaveEvent* e)
{
    e->accept();
}

void Morvanta::dropEvent(QDropEvent* e)
{
    m_files->openDropped(e->mimeData());
    e->acceptProposedAction();
}

void Morvanta::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (!m_versionAsked) {
        // Once per start, after the window is up; the reply is never waited for.
        m_versionAsked = true;
        QTimer::singleShot(0, m_versionCheck, &VersionCheck::requestVersionInfo);
    }
    if (m_commandLineFiles.isEmpty()) return;
    // The show event comes before the window is on the screen: opening here would show an opening's
    // progress with no window under it.
    if (!m_shownAt.isValid()) m_shownAt.start();
    QTimer::singleShot(0, this, &Morvanta::openCommandLineFiles);
}

void Morvanta::openCommandLineFiles()
{
    // How long the files wait for the window to be exposed; a window that never is (shown minimised,
    // say) still gets them.
    constexpr qint64 kExposeWaitMs = 2000;
    if (m_commandLineFiles.isEmpty()) return;
    if (const QWindow* handle = windowHandle();
        handle && !handle->isExposed() && m_shownAt.elapsed() < kExposeWaitMs) {
        QTimer::singleShot(10, this, &Morvanta::openCommandLineFiles);
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QStringList files = m_commandLineFiles;
    m_commandLineFiles.clear();
    for (const QString& f : files)
        openProjectFile(f);
    dropDecodesAhead(); // of a file that was not opened after all
    QApplication::restoreOverrideCursor();
}

// ---- Filter dialogs, adjustment layers, opening onto layers and saving ----

Filter* Morvanta::activeFilter() const
{
    return m_filterEditor ? m_filterEditor->activeFilter() : nullptr;
}

bool Morvanta::isEditingAFilter() const
{
    return m_filterEditor && m_filterEditor->isEditing();
}

void Morvanta::onFilterTriggered(Filter* filter)
{
    // The edits made before the filter land first: none may end, nor a drag go on, under its edit.
    m_glue->closePending();
    // A filter limited to the selection, or one that edits it, works on the selection the user sees.
    commitSelectionShape();
    m_filterEditor->onFilterTriggered(filter);
}

void Morvanta::onFilterAccepted()
{
    m_filterEditor->onFilterAccepted();
}

void Morvanta::completeFilter()
{
    m_filterEditor->completeFilter();
}

void Morvanta::onAddAdjustmentLayer(const QString& filterName)
{
    m_glue->closePending();
    // The new layer's mask is the selection the user sees.
    commitSelectionShape();
    m_filterEditor->onAddAdjustmentLayer(filterName);
}

void Morvanta::editAdjustmentLayer()
{
    m_glue->closePending();
    m_filterEditor->editAdjustmentLayer();
}

void Morvanta::onCompleteEditingAdjustment(int result)
{
    m_filterEditor->onCompleteEditingAdjustment(result);
}

void Morvanta::onShowFilterSelectionMaskChanged()
{
    m_filterEditor->onShowFilterSelectionMaskChanged();
}

void Morvanta::openImageOntoLayer(const QString& fileName)
{
    m_files->openImageOntoLayer(fileName);
}

void Morvanta::onOpenImageOntoLayer()
{
    m_files->onOpenImageOntoLayer();
}

bool Morvanta::saveProject(Project* project)
{
    // An edit still pending on the document is part of what is saved, as its own step.
    if (project && project == m_project) m_glue->endPending();
    return m_files->saveProject(project);
}

bool Morvanta::saveProjectAs(Project* project)
{
    if (project && project == m_project) m_glue->endPending();
    return m_files->saveProjectAs(project);
}

bool Morvanta::onSaveProject()
{
    return saveProject(m_project);
}

bool Morvanta::onSaveProjectAs()
{
    return saveProjectAs(m_project);
}
