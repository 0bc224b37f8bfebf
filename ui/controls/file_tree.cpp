/*
 * Keeps a tree of plain node objects, each owned by its parent, and serves them to a Qt tree view
 * through a one-column model whose indexes carry node pointers. Structural edits keep each child's
 * stored index equal to its place in the parent's vector and announce the change to the model,
 * except between BeginUpdate and EndUpdate, where one model reset covers them. A check change runs
 * down the subtree and then up the ancestors, which read counts kept in each parent. Expansion is
 * held both in the nodes and in the view, and viewExpanding_ stops the code's own changes to the
 * view from coming back as user clicks.
 */
#include "ui/controls/file_tree.h"

#include <QAbstractItemModel>
#include <QMouseEvent>

#include "ui/controls/skin_image.h"

CTreeNodeUI* CTreeNodeUI::GetChildNode(int index) const {
  return index >= 0 && index < GetChildCount() ? children_[index].get() : nullptr;
}

// The Qt model over the tree's nodes; check clicks from the view go to the tree's rules.
class FileTreeModel : public QAbstractItemModel {
 public:
  FileTreeModel(CFileTreeUI* tree, CTreeNodeUI* root) : QAbstractItemModel(tree), tree_(tree), root_(root) {}

  CTreeNodeUI* Node(const QModelIndex& index) const {
    return index.isValid() ? static_cast<CTreeNodeUI*>(index.internalPointer()) : root_;
  }
  // The row comes from the stored indexInParent_, so no search is needed, but a stale number there
  // would give a wrong index. The root maps to the invalid index, which is Qt's name for the
  // parent of the top level.
  QModelIndex IndexOf(const CTreeNodeUI* node) const {
    if (!node || node == root_) return {};
    return createIndex(node->indexInParent_, 0, const_cast<CTreeNodeUI*>(node));
  }
  void SetRoot(CTreeNodeUI* root) { root_ = root; }

  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    const CTreeNodeUI* p = Node(parent);
    if (column != 0 || row < 0 || row >= p->GetChildCount()) return {};
    return createIndex(row, 0, p->children_[row].get());
  }
  QModelIndex parent(const QModelIndex& child) const override {
    return child.isValid() ? IndexOf(Node(child)->parent_) : QModelIndex();
  }
  // By Qt's convention only column 0 has children, so a parent index in another column reports
  // none.
  int rowCount(const QModelIndex& parent) const override { return parent.column() > 0 ? 0 : Node(parent)->GetChildCount(); }
  int columnCount(const QModelIndex&) const override { return 1; }
  bool hasChildren(const QModelIndex& parent) const override { return Node(parent)->GetChildCount() > 0; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const CTreeNodeUI* node = Node(index);
    switch (role) {
      case Qt::DisplayRole: return node->text_;
      case Qt::CheckStateRole: return node->check_.ToCheckState();
      case Qt::DecorationRole: {
        if (node->folderIcon_.isEmpty()) return {};
        const QPixmap pixmap = LoadSkinPixmap(ParseSkinImage(node->folderIcon_).file);
        return pixmap.isNull() ? QVariant() : QVariant(pixmap);
      }
      default: return {};
    }
  }

  // The value offered by the view is ignored, because Qt's delegate would turn a partly checked
  // box into a fully checked one. No signal is emitted here, as OnCheckBoxChanged repaints what it
  // changes.
  bool setData(const QModelIndex& index, const QVariant&, int role) override {
    if (!index.isValid() || role != Qt::CheckStateRole) return false;
    // A click toggles the checked state; a partly checked box is checked, so it unchecks.
    CTreeNodeUI* node = Node(index);
    return tree_->OnCheckBoxChanged(node, !node->check_.checked);
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
  }

  void NodeChanged(const CTreeNodeUI* node) {
    const QModelIndex i = IndexOf(node);
    if (i.isValid()) emit dataChanged(i, i);
  }

  using QAbstractItemModel::beginInsertRows;
  using QAbstractItemModel::beginRemoveRows;
  using QAbstractItemModel::beginResetModel;
  using QAbstractItemModel::endInsertRows;
  using QAbstractItemModel::endRemoveRows;
  using QAbstractItemModel::endResetModel;

 private:
  CFileTreeUI* tree_;
  CTreeNodeUI* root_;
};

CFileTreeUI::CFileTreeUI(QWidget* parent) : QTreeView(parent), root_(std::make_unique<CTreeNodeUI>()) {
  root_->expanded_ = true;
  model_ = new FileTreeModel(this, root_.get());
  // setModel also creates the selection model, so the connection to selectionModel() below has to
  // come after it.
  setModel(model_);
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setExpandsOnDoubleClick(false);  // the double click goes through OnItemDoubleClick
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& i) { OnViewExpansion(i, true); });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& i) { OnViewExpansion(i, false); });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    // A node that takes the current place because another was removed is no selection.
    if (removing_) return;
    if (CTreeNodeUI* node = NodeOfIndex(current)) Notify(QStringLiteral("itemselect"), node);
  });
}

// The nodes die with the member root_, while the model, a child object, lives on until the base
// destructors run. Detaching it first keeps the view from reaching freed nodes in between.
CFileTreeUI::~CFileTreeUI() {
  setModel(nullptr);
}

QModelIndex CFileTreeUI::IndexOfNode(const CTreeNodeUI* node) const { return model_->IndexOf(node); }

// Unlike the model's Node, which answers the root for an invalid index, this gives null, so
// callers can tell that no node was hit.
CTreeNodeUI* CFileTreeUI::NodeOfIndex(const QModelIndex& index) const {
  return index.isValid() ? model_->Node(index) : nullptr;
}

void CFileTreeUI::Notify(const QString& type, CTreeNodeUI* node) {
  ControlNotification n;
  n.type = type;
  n.sender = this;
  n.senderName = node ? node->name_ : objectName();
  n.node = node;
  n.row = node ? node->indexInParent_ : -1;
  emit notified(n);
}

// ---- building ----

CTreeNodeUI* CFileTreeUI::AddNode(CTreeNodeUI* parent, const QString& text, const QString& name, int position) {
  if (!parent) parent = root_.get();
  const int count = parent->GetChildCount();
  // A position out of range means last: with 3 children, both -1 and 7 become 3.
  if (position < 0 || position > count) position = count;
  auto owned = std::make_unique<CTreeNodeUI>();
  CTreeNodeUI* node = owned.get();
  node->parent_ = parent;
  node->text_ = text;
  node->name_ = name;
  // The model must hear of the insertion before the vector changes. During a bulk update the open
  // reset stands in for these calls.
  if (!updating_) model_->beginInsertRows(IndexOfNode(parent), position, position);
  parent->children_.insert(parent->children_.begin() + position, std::move(owned));
  // count is the number of children before the insertion and so the last index after it: a node
  // put at 1 among 3 renumbers 1 to 3.
  for (int i = position; i <= count; ++i) parent->children_[i]->indexInParent_ = i;
  if (!updating_) model_->endInsertRows();
  return node;
}

bool CFileTreeUI::RemoveNode(CTreeNodeUI* node) {
  if (!node || node == root_.get() || !node->parent_) return false;
  CTreeNodeUI* parent = node->parent_;
  const int position = node->indexInParent_;
  SetState(node, {});  // the parent's counts lose the node
  // Raised before beginRemoveRows, because the selection model moves the current index away from a
  // doomed row within that call.
  removing_ = true;
  if (!updating_) model_->beginRemoveRows(IndexOfNode(parent), position, position);
  // This destroys the node with its whole subtree, so no pointer into it may be used from here on.
  parent->children_.erase(parent->children_.begin() + position);
  for (int i = position; i < parent->GetChildCount(); ++i) parent->children_[i]->indexInParent_ = i;
  if (!updating_) model_->endRemoveRows();
  removing_ = false;
  return true;
}

// Takes children from the back, so that no remaining sibling has to be renumbered.
void CFileTreeUI::RemoveAllChildNodes(CTreeNodeUI* node) {
  if (!node) node = root_.get();
  while (node->GetChildCount() > 0) RemoveNode(node->children_.back().get());
}

// The child pushed last is looked at first, so of two siblings with the same name at 0 and 2 the
// one at 2 is found.
CTreeNodeUI* CFileTreeUI::FindNode(const QString& name) const {
  std::vector<CTreeNodeUI*> stack{root_.get()};
  while (!stack.empty()) {
    CTreeNodeUI* node = stack.back();
    stack.pop_back();
    if (node != root_.get() && node->name_ == name) return node;
    for (auto& child : node->children_) stack.push_back(child.get());
  }
  return nullptr;
}

// Opens the model reset that EndUpdate closes. Calls do not nest: a second BeginUpdate does
// nothing and the first EndUpdate ends the update.
void CFileTreeUI::BeginUpdate() {
  if (updating_) return;
  updating_ = true;
  model_->beginResetModel();
}

// Carries the nodes' hidden and expanded flags to a view that has just been reset. It sets only
// what differs from a fresh view, so it does not show a hidden row or collapse an open one.
void CFileTreeUI::ApplyViewState(CTreeNodeUI* node) {
  std::vector<CTreeNodeUI*> stack{node};
  viewExpanding_ = true;
  while (!stack.empty()) {
    CTreeNodeUI* n = stack.back();
    stack.pop_back();
    if (n != root_.get()) {
      const QModelIndex i = IndexOfNode(n);
      if (!n->visible_) setRowHidden(i.row(), i.parent(), true);
      if (n->expanded_) setExpanded(i, true);
    }
    for (auto& child : n->children_) stack.push_back(child.get());
  }
  viewExpanding_ = false;
}

void CFileTreeUI::EndUpdate() {
  if (!updating_) return;
  updating_ = false;
  model_->endResetModel();
  // Has to follow the end of the reset, in which the view drops its own record of expanded and
  // hidden rows.
  ApplyViewState(root_.get());
}

void CFileTreeUI::SetItemText(CTreeNodeUI* node, const QString& text) {
  if (!node || node == root_.get()) return;
  node->text_ = text;
  RepaintNode(node);
}

void CFileTreeUI::SetFolderIcon(CTreeNodeUI* node, const QString& image) {
  if (!node || node == root_.get()) return;
  node->folderIcon_ = image;
  RepaintNode(node);
}

void CFileTreeUI::SetNodeVisible(CTreeNodeUI* node, bool visible) {
  if (!node || node == root_.get()) return;
  // The flag is kept in the node as well, so that EndUpdate can hide the row when the change falls
  // in a bulk update.
  node->visible_ = visible;
  if (updating_) return;
  const QModelIndex i = IndexOfNode(node);
  setRowHidden(i.row(), i.parent(), !visible);
}

void CFileTreeUI::RepaintNode(CTreeNodeUI* node) {
  if (node && !updating_) model_->NodeChanged(node);
}

// ---- check boxes ----

void CFileTreeUI::SetState(CTreeNodeUI* node, TriStateCheck state) {
  // Check changes have to pass through here, or the parent's counts drift from its children. The
  // counts move by new minus old: unchecked to fully checked adds 1 - 0 = 1 to checkedChildren_,
  // and fully to partly checked adds 0 - 1 = -1.
  const TriStateCheck old = node->check_;
  if (old == state) return;
  node->check_ = state;
  // The parent keeps counts of its fully and partly checked children, so that every
  // ancestor is recomputed in constant time.
  if (CTreeNodeUI* parent = node->parent_) {
    parent->checkedChildren_ += (state.checked && !state.partial) - (old.checked && !old.partial);
    parent->partialChildren_ += state.IsUnAllSelected() - old.IsUnAllSelected();
  }
}

void CFileTreeUI::SetChecked(CTreeNodeUI* node, bool checked) {
  // Only the checked flag is compared, so asking for a checked box on a partly checked node
  // changes nothing and reports nothing.
  if (!node || node == root_.get() || node->check_.checked == checked) return;
  OnCheckBoxChanged(node, checked);
}

void CFileTreeUI::SetCheckedQuiet(CTreeNodeUI* node, bool checked) {
  if (!node || node == root_.get() || node->check_.checked == checked) return;
  TriStateCheck state = node->check_;
  state.SetChecked(checked);
  // The parent's counts follow, but the node's subtree and its ancestors' boxes are left alone.
  SetState(node, state);
  RepaintNode(node);
}

void CFileTreeUI::SetUnAllSelected(CTreeNodeUI* node, bool partial) {
  if (!node || node == root_.get()) return;
  TriStateCheck state = node->check_;
  state.partial = partial;
  // The flag shows only on a checked box; unchecking clears it again.
  SetState(node, state);
}

bool CFileTreeUI::OnCheckBoxChanged(CTreeNodeUI* node, bool checked) {
  if (!node || node == root_.get()) return false;
  // The ancestors are computed from the counts that SetState leaves in each parent, so the node's
  // own state is set before they are walked. The notification goes out last, once, for this node
  // only, when the tree has settled.
  SetState(node, TriStateCheck{checked, false});
  CheckSubtree(checked, node);
  UpdateAncestorCheckState(node);
  RepaintNode(node);
  Notify(QStringLiteral("checkboxselectchanged"), node);
  return true;
}

bool CFileTreeUI::CheckSubtree(bool checked, CTreeNodeUI* node) {
  if (!node) return false;
  // Depth first without recursion: a folder tree from a disk may be very deep.
  std::vector<CTreeNodeUI*> stack;
  // Pushed in reverse, so that children are popped from first to last. The node itself is left to
  // the caller.
  for (auto it = node->children_.rbegin(); it != node->children_.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    CTreeNodeUI* n = stack.back();
    stack.pop_back();
    SetState(n, TriStateCheck{checked, false});
    for (auto it = n->children_.rbegin(); it != n->children_.rend(); ++it) stack.push_back(it->get());
  }
  // One repaint of the viewport replaces a change signal for each node below.
  if (!updating_ && node->GetChildCount() > 0) viewport()->update();
  return true;
}

void CFileTreeUI::UpdateAncestorCheckState(CTreeNodeUI* node) {
  // Goes from the nearest ancestor upwards, because each SetState updates the counts that the next
  // one reads.
  for (CTreeNodeUI* a = node ? node->parent_ : nullptr; a && a != root_.get(); a = a->parent_) {
    // With 3 children: 3 fully checked give a checked box, none checked and none partial an
    // unchecked one, and 1 checked or a single partial one a partly checked box. n is at least 1
    // here, since the walk came up from a child.
    const int c = a->GetCheckedChildCount(), n = a->GetChildCount();
    if (c == n) SetState(a, TriStateCheck{true, false});
    else if (c == 0 && !a->HasUnAllSelectedChild()) SetState(a, TriStateCheck{false, false});
    else SetState(a, TriStateCheck{true, true});
    RepaintNode(a);
  }
}

// ---- folder buttons ----

void CFileTreeUI::ExpandSubtree(bool expanded, CTreeNodeUI* node) {
  // During a bulk update the view is not touched; expanded_ holds the state until ApplyViewState.
  if (!node || node == root_.get() || updating_) return;
  // Qt's view keeps every node's own expanded state: expanding shows the children and the
  // subtrees of children that were left expanded, collapsing hides the whole subtree.
  viewExpanding_ = true;
  setExpanded(IndexOfNode(node), expanded);
  viewExpanding_ = false;
}

// Expects expanded_ to hold the new state already; it brings the view in line and then reports.
bool CFileTreeUI::OnFolderButtonChanged(CTreeNodeUI* node) {
  if (!node || node == root_.get()) return false;
  ExpandSubtree(node->expanded_, node);
  Notify(QStringLiteral("itemexpand"), node);
  return true;
}

void CFileTreeUI::SetFolderExpanded(CTreeNodeUI* node, bool expanded) {
  if (!node || node == root_.get() || node->expanded_ == expanded) return;
  node->expanded_ = expanded;
  OnFolderButtonChanged(node);
}

void CFileTreeUI::SetFolderExpandedQuiet(CTreeNodeUI* node, bool expanded) {
  if (!node || node == root_.get()) return;
  // Unlike the notifying setter there is no early return on an equal state, so the view is brought
  // in line even then.
  node->expanded_ = expanded;
  ExpandSubtree(expanded, node);
}

void CFileTreeUI::OnViewExpansion(const QModelIndex& index, bool expanded) {
  // The view emits the same signals for setExpanded as for a click, and this drops those the code
  // caused itself.
  if (viewExpanding_) return;
  CTreeNodeUI* node = NodeOfIndex(index);
  if (!node || node->expanded_ == expanded) return;
  node->expanded_ = expanded;  // the user clicked the branch arrow
  OnFolderButtonChanged(node);
}

bool CFileTreeUI::OnItemDoubleClick(CTreeNodeUI* node) {
  if (!node || node == root_.get()) return false;
  SetFolderExpanded(node, !node->expanded_);
  return true;
}

void CFileTreeUI::mouseDoubleClickEvent(QMouseEvent* e) {
  const QModelIndex index = indexAt(e->position().toPoint());
  // A double click on a node does not reach the base class, so QTreeView's doubleClicked signal is
  // not emitted for it.
  if (CTreeNodeUI* node = NodeOfIndex(index)) {
    OnItemDoubleClick(node);
    return;
  }
  QTreeView::mouseDoubleClickEvent(e);
}

// ---- selection ----

bool CFileTreeUI::SelectNode(CTreeNodeUI* node) {
  if (!node || node == root_.get() || !node->visible_) return false;
  const QModelIndex index = IndexOfNode(node);
  if (currentIndex() == index) {
    Notify(QStringLiteral("itemselect"), node);  // a selection of the selected node reports again
  } else {
    // The currentChanged handler set up in the constructor sends the notification for this case.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  }
  // scrollTo can open collapsed ancestors. viewExpanding_ is down here, so those pass through
  // OnViewExpansion, which stores the state and reports "itemexpand".
  scrollTo(index);
  return true;
}

CTreeNodeUI* CFileTreeUI::GetSelectedNode() const { return NodeOfIndex(currentIndex()); }
