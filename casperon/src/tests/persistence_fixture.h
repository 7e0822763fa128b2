// An application document with its persistence, in a folder and with an event-log file of its own.
#pragma once

#include <atomic>
#include <cstdlib>
#include <memory>

#include "com/combstr.h"
#include "com_fixture.h"
#include "data_files.h"
#include "document/application_document.h"
#include "os/folders.h"
#include "persistence/document_persistence.h"

namespace casperon::testing {

// Tests work on document and persistence directly. Reset replaces both but keeps the folder, the
// log and the ending flag, so a file saved before it can be loaded after it.
class PersistenceTest : public ApartmentTest {
protected:
    void SetUp() override {
        ApartmentTest::SetUp();
        ::setenv("TESSALY_EVENTLOG", log.c_str(), 1);
        Reset();
    }
    void TearDown() override {
        persistence.reset();
        document.reset();
        ::unsetenv("TESSALY_EVENTLOG");
        ApartmentTest::TearDown();
    }
    // A new application object's document and persistence.
    void Reset() {
        // The persistence was built on *document, so it must go before the assignment below
        // destroys that document.
        persistence.reset();
        document = std::make_unique<ApplicationDocument>("3.2.10");
        persistence = std::make_unique<DocumentPersistence>(*document, "3.2.10", nullptr, ending);
    }
    // An empty path stands for the whole document.
    std::string Xml(std::u16string_view path = u"") const {
        CComBSTR xml;
        EXPECT_EQ(document->GetNodeXml(path, &xml), S_OK);
        return xml ? xml.utf8() : std::string();
    }
    // Inserts the XML as the root's last children by editing the text and parsing it again. The
    // root must have an end tag, so it must not be empty.
    void Append(std::u16string_view xml) {
        CComBSTR content;
        ASSERT_EQ(document->GetNodeXml(u"/casperon", &content), S_OK);
        std::u16string text(content.view());
        text.insert(text.rfind(u"</casperon>"), xml);
        ASSERT_EQ(document->ReplaceContent(text), S_OK);
    }
    std::filesystem::path Path(std::string_view name) const { return folder.path() / name; }
    std::vector<int> Events() const { return EventIds(log, kEventSource); }

    // Declared before log, whose initializer uses its path.
    tessaly::os::PrivateTempFolder folder;
    std::filesystem::path log = folder.path() / "events.jsonl";
    // Handed to each persistence; tests change it after the persistence was built and expect the
    // next save to follow.
    std::atomic<bool> ending{false};
    std::unique_ptr<ApplicationDocument> document;
    std::unique_ptr<DocumentPersistence> persistence;
};

} // namespace casperon::testing
