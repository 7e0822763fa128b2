#include "state.h"

#include <algorithm>
#include <vector>

#include "library.h"

namespace tessaly::xml::detail {

DocState::DocState(Threading kind) : threading(kind) {
    ensureLibraries();
}

DocState::~DocState() {
    if (xpath) {
        xmlXPathFreeContext(xpath);
    }
    if (doc) {
        xmlFreeDoc(doc);
    }
    for (xmlDocPtr old : retired) {
        xmlFreeDoc(old);
    }
}

xmlDocPtr newDoc(DocState& ds) {
    xmlDocPtr d = xmlNewDoc(BAD_CAST "1.0");
    if (!d) {
        throw std::bad_alloc();
    }
    d->_private = &ds;
    return d;
}

DocState& stateOf(xmlNodePtr node) {
    return *static_cast<DocState*>(node->doc->_private);
}

Node wrap(xmlNodePtr node) {
    if (!node) {
        return {};
    }
    DocState& ds = stateOf(node);
    const bool isDocument = node->type == XML_DOCUMENT_NODE;
    NodeState* existing = isDocument ? ds.docNode : static_cast<NodeState*>(node->_private);
    if (existing) {
        existing->refs.fetch_add(1, std::memory_order_relaxed);
        return Access::adopt(existing);
    }
    auto* created = new NodeState(ds.shared_from_this(), node);
    if (isDocument) {
        ds.docNode = created;
    } else {
        node->_private = created;
        ++ds.held[node->doc];
    }
    return Access::adopt(created);
}

void release(NodeState* state) noexcept {
    for (;;) {
        const std::shared_ptr<DocState> ds = state->owner.load();
        std::unique_lock lock(ds->mutex);
        if (state->owner.load() != ds) {
            continue;
        }
        if (state->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
            return;
        }
        xmlNodePtr node = state->node;
        if (ds->docNode == state) {
            ds->docNode = nullptr;
            delete state;
            return;
        }
        xmlDocPtr doc = node->doc;
        node->_private = nullptr;
        delete state;
        collect(node);
        forgetHeld(*ds, doc, 1);
        return;
    }
}

namespace {

bool held(xmlNodePtr root) {
    std::vector<xmlNodePtr> pending{root};
    while (!pending.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        if (n->_private) {
            return true;
        }
        if (n->type == XML_ENTITY_REF_NODE) {
            continue; // its children belong to the entity declaration
        }
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                pending.push_back(reinterpret_cast<xmlNodePtr>(a));
            }
        }
        for (xmlNodePtr c = n->children; c; c = c->next) {
            pending.push_back(c);
        }
    }
    return false;
}

} // namespace

void collect(xmlNodePtr node) {
    xmlNodePtr root = node;
    while (root->parent) {
        root = root->parent;
    }
    if (root->type == XML_DOCUMENT_NODE || root->type == XML_HTML_DOCUMENT_NODE || held(root)) {
        return;
    }
    if (root->type == XML_ATTRIBUTE_NODE) {
        xmlFreeProp(reinterpret_cast<xmlAttrPtr>(root));
    } else {
        xmlFreeNode(root);
    }
}

void forgetHeld(DocState& ds, xmlDocPtr doc, long count) {
    const auto it = ds.held.find(doc);
    if (it == ds.held.end() || (it->second -= count) > 0) {
        return;
    }
    ds.held.erase(it);
    const auto retired = std::find(ds.retired.begin(), ds.retired.end(), doc);
    if (retired != ds.retired.end()) {
        ds.retired.erase(retired);
        xmlFreeDoc(doc);
    }
}

Locked::Locked(const Node& a) {
    NodeState* s = Access::state(a);
    for (;;) {
        auto d = s->owner.load();
        d->mutex.lock();
        if (s->owner.load() == d) {
            first_ = d;
            second_ = std::move(d);
            return;
        }
        d->mutex.unlock();
    }
}

Locked::Locked(const Node& a, const Node& b) {
    NodeState* sa = Access::state(a);
    NodeState* sb = Access::state(b);
    if (!sb) {
        sb = sa;
    }
    for (;;) {
        auto da = sa->owner.load();
        auto db = sb->owner.load();
        if (da == db) {
            da->mutex.lock();
        } else {
            std::lock(da->mutex, db->mutex);
        }
        if (sa->owner.load() == da && sb->owner.load() == db) {
            first_ = std::move(da);
            second_ = std::move(db);
            return;
        }
        da->mutex.unlock();
        if (db != da) {
            db->mutex.unlock();
        }
    }
}

Locked::~Locked() {
    if (second_ != first_) {
        second_->mutex.unlock();
    }
    first_->mutex.unlock();
}

} // namespace tessaly::xml::detail
