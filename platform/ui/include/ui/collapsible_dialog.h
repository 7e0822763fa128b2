// A dialog whose lower part can be folded away: collapsed, it ends at the top of a separator control;
// expanded, it has the template's full height.
#pragma once

#include "ui/template_dialog.h"

namespace tessaly::ui {

class CollapsibleDialog : public TemplateDialog {
public:
    CollapsibleDialog(const os::ModuleResources& resources, const os::ResourceId& templateId, int separatorId,
                      QWidget* parent = nullptr);

    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return collapsed_; }
    int fullHeight() const;
    int collapsedHeight() const;

protected:
    // Each showing starts expanded; a subclass calls it first from its own.
    bool OnInitDialog() override;

private:
    int separatorId_;
    bool collapsed_ = false;
};

} // namespace tessaly::ui
