#pragma once

#include <QTreeView>
#include <memory>
#include <vector>

#include "ui/controls/control_notification.h"
#include "ui/controls/tri_state_check_box.h"

class CFileTreeUI;
class FileTreeModel;

// One node of a file tree: a folder button (its expanded state), a tri-state check box and a
// text. No widget: the tree's model serves the nodes to a QTreeView.
class CTreeNodeUI {
 public:
  CTreeNodeUI* GetParentNode() const { return parent_; }
  int GetChildCount() const { return static_cast<int>(children_.size()); }
  CTreeNodeUI* GetChildNode(int index) const;
  int IndexInParent() const { return indexInParent_; }
  const QString& GetItemText() const { return text_; }
  const QString& GetName() const { return name_; }
  const QString& GetUserData() const { return userData_; }
  quintptr GetTag() const { return tag_; }
  const QString& GetFolderIcon() const { return folderIcon_; }
  const TriStateCheck& GetCheckBox() const { return check_; }
  bool IsChecked() const { return check_.checked; }
  bool IsUnAllSelected() const { return check_.IsUnAllSelected(); }
  bool IsExpanded() const { return expanded_; }  // the folder button's checked state
  bool IsVisible() const { return visible_; }
  bool HasVisibleTag() const { return visibleTag_; }
  // Children whose box is checked and not partial; whether some child is partly checked.
  int GetCheckedChildCount() const { return checkedChildren_; }
  bool HasUnAllSelectedChild() const { return partialChildren_ > 0; }

 private:
  friend class CFileTreeUI;
  friend class FileTreeModel;

  CTreeNodeUI* parent_ = nullptr;
  std::vector<std::unique_ptr<CTreeNodeUI>> children_;
  int indexInParent_ = 0;
  QString text_, name_, userData_, folderIcon_;
  quintptr tag_ = 0;
  TriStateCheck check_;
  bool expanded_ = false;
  bool visible_ = true;
  bool visibleTag_ = true;  // set at creation; nothing clears it
  int checkedChildren_ = 0;
  int partialChildren_ = 0;
};

// The result tree: checking a node checks its whole subtree and recomputes its ancestors as
// checked, unchecked or partly checked; the folder button expands; a double click toggles.
// Reports "itemexpand", "checkboxselectchanged" and "itemselect".
class CFileTreeUI : public QTreeView {
  Q_OBJECT
 public:
  explicit CFileTreeUI(QWidget* parent = nullptr);
  ~CFileTreeUI() override;

  CTreeNodeUI* GetRoot() const { return root_.get(); }
  // A new node under parent (null: the top level) at position (-1: last).
  CTreeNodeUI* AddNode(CTreeNodeUI* parent, const QString& text, const QString& name = {}, int position = -1);
  bool RemoveNode(CTreeNodeUI* node);
  void RemoveAllChildNodes(CTreeNodeUI* node);
  CTreeNodeUI* FindNode(const QString& name) const;
  // A bulk build: no view updates until EndUpdate.
  void BeginUpdate();
  void EndUpdate();

  void SetItemText(CTreeNodeUI* node, const QString& text);
  void SetNodeUserData(CTreeNodeUI* node, const QString& data) {
    if (node) node->userData_ = data;
  }
  void SetNodeTag(CTreeNodeUI* node, quintptr tag) {
    if (node) node->tag_ = tag;
  }
  void SetFolderIcon(CTreeNodeUI* node, const QString& image);
  void SetNodeVisible(CTreeNodeUI* node, bool visible);

  // The check box: the notifying setter runs the tree's rules like a click; the quiet one and
  // the partial flag change only the box.
  void SetChecked(CTreeNodeUI* node, bool checked);
  void SetCheckedQuiet(CTreeNodeUI* node, bool checked);
  void SetUnAllSelected(CTreeNodeUI* node, bool partial);
  // The folder button: notifying ("itemexpand") and quiet.
  void SetFolderExpanded(CTreeNodeUI* node, bool expanded);
  void SetFolderExpandedQuiet(CTreeNodeUI* node, bool expanded);

  bool OnCheckBoxChanged(CTreeNodeUI* node, bool checked);
  bool OnFolderButtonChanged(CTreeNodeUI* node);
  bool OnItemDoubleClick(CTreeNodeUI* node);
  bool CheckSubtree(bool checked, CTreeNodeUI* node);
  void ExpandSubtree(bool expanded, CTreeNodeUI* node);
  void UpdateAncestorCheckState(CTreeNodeUI* node);

  bool SelectNode(CTreeNodeUI* node);
  CTreeNodeUI* GetSelectedNode() const;
  QModelIndex IndexOfNode(const CTreeNodeUI* node) const;
  CTreeNodeUI* NodeOfIndex(const QModelIndex& index) const;
  void RepaintNode(CTreeNodeUI* node);

 signals:
  void notified(const ControlNotification& notification);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  void SetState(CTreeNodeUI* node, TriStateCheck state);
  void Notify(const QString& type, CTreeNodeUI* node);
  void ApplyViewState(CTreeNodeUI* node);
  void OnViewExpansion(const QModelIndex& index, bool expanded);

  std::unique_ptr<CTreeNodeUI> root_;
  FileTreeModel* model_;
  bool updating_ = false;
  bool viewExpanding_ = false;
  bool removing_ = false;
};
