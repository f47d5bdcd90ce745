// The built module seen as a host sees it: loaded by file, reached through its two exports and the
// binary interface only.
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "fake_filter_command.h"
#include "vantrel/abi.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace vantrel {
namespace {

// Loads the module at run time and drives it through its exported functions and interface
// pointers. One static Module keeps the library loaded for the whole run; the fixture copies its
// two function pointers and compares the module's object count with 0 before and after each test,
// so a forgotten Release fails the test that caused it. Tests get a factory, let it create filter
// objects and query those for further interfaces. The numbers expected from AddRef and Release
// depend on the references taken before them, so adding a query or moving a Release changes later
// expectations.
class Module {
public:
    Module() {
#if defined(_WIN32)
        // The program's own folder is searched first.
        m_handle = LoadLibraryA(VANTREL_MODULE_FILE);
        // After a failed load both function pointers keep their null, and Loaded answers false.
        if (m_handle == nullptr) return;
        // The step through void* avoids the warning GCC gives for a direct cast from FARPROC to an
        // unrelated function pointer type.
        getFactory = reinterpret_cast<GetFactoryFn>(reinterpret_cast<void*>(GetProcAddress(m_handle, "GetFactory")));
        getObjectCount =
            reinterpret_cast<GetObjectCountFn>(reinterpret_cast<void*>(GetProcAddress(m_handle, "GetObjectCount")));
#else
        char self[4096] = {};
        // readlink writes no ending zero, so the string below is built from the returned length.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        // Only the folder part is used further on, so "./x" stands for the current directory when
        // the link cannot be read.
        std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
        // Keeps the text up to and including the last slash: "/build/tests/run" becomes
        // "/build/tests/", and the module's file name is added to that.
        path = path.substr(0, path.rfind('/') + 1) + VANTREL_MODULE_FILE;
        // With a slash in the path, dlopen takes this very file and does not search the library
        // directories. RTLD_NOW resolves all symbols here, so a missing one fails the load and not
        // some later call; RTLD_LOCAL keeps the module's symbols from serving libraries loaded
        // afterwards.
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) return;
        getFactory = reinterpret_cast<GetFactoryFn>(dlsym(m_handle, "GetFactory"));
        getObjectCount = reinterpret_cast<GetObjectCountFn>(dlsym(m_handle, "GetObjectCount"));
#endif
    }
    ~Module() {
#if defined(_WIN32)
        if (m_handle != nullptr) FreeLibrary(m_handle);
#else
        if (m_handle != nullptr) dlclose(m_handle);
#endif
    }
    // A library that loads but lacks one of the exports counts as not loaded; the destructor still
    // closes its handle.
    bool Loaded() const { return m_handle != nullptr && getFactory != nullptr && getObjectCount != nullptr; }

    GetFactoryFn getFactory = nullptr;
    GetObjectCountFn getObjectCount = nullptr;

private:
#if defined(_WIN32)
    HMODULE m_handle = nullptr;
#else
    void* m_handle = nullptr;
#endif
};

Module& TheModule() {
    // Built on the first call and destroyed at program exit, so the function pointers copied by
    // each fixture stay valid through all tests.
    static Module module;
    return module;
}

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown. count is
        // null then, which is why TearDown checks it.
        ASSERT_TRUE(TheModule().Loaded()) << "cannot load " << VANTREL_MODULE_FILE;
        getFactory = TheModule().getFactory;
        count = TheModule().getObjectCount;
        // The tests compare absolute counts, so they need an empty module to start from.
        ASSERT_EQ(count(), 0);
    }
    // Every test leaves nothing alive behind it.
    void TearDown() override {
        if (count != nullptr) {
            EXPECT_EQ(count(), 0);
        }
    }

    IObjectFactory* NewFactory() {
        IObjectFactory* factory = nullptr;
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one. On failure the caller gets whatever factory holds, normally the null it was set to.
        EXPECT_EQ(getFactory(&IID_IObjectBase, &factory), RESULT_OK);
        return factory;
    }

    template <class T>
    T* Create(IObjectFactory* factory, const ObjectId& iid) {
        // The static_cast from void* adjusts nothing, so T must fit the pointer handed out for
        // iid: that interface itself, or IObjectBase, whose three operations are reached through
        // any of them.
        void* out = nullptr;
        EXPECT_EQ(factory->CreateInstance(&iid, &out), RESULT_OK);
        return static_cast<T*>(out);
    }

    GetFactoryFn getFactory = nullptr;
    GetObjectCountFn count = nullptr;
};

// The order matters: a test below compares the results by index, entry 4 (IObjectBase) with entry
// 0 (IAdFilterControl), and expects entries 0 to 3 to differ.
const ObjectId FILTER_IDS[] = {IID_IAdFilterControl, IID_IHttpRequestFilter, IID_IHtmlFilterProvider,
                               IID_IScriptFilterProvider, IID_IObjectBase};

TEST_F(ModuleTest, FactoryForTheZeroIdAndTheFilterId) {
    for (const ObjectId& id : {IID_IObjectBase, IID_IAdFilterControl}) {
        IObjectFactory* factory = nullptr;
        ASSERT_EQ(getFactory(&id, &factory), RESULT_OK);
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(count(), 1);
        // Count 1 on return: one more reference makes 2, two releases destroy it.
        EXPECT_EQ(factory->AddRef(), 2);
        EXPECT_EQ(factory->Release(), 1);
        EXPECT_EQ(factory->Release(), 0);
        EXPECT_EQ(count(), 0);
    }
    // Every call builds a new factory.
    IObjectFactory* a = NewFactory();
    IObjectFactory* b = NewFactory();
    // Both are alive at this point, so different addresses prove two objects. Had a been released
    // first, b could have been given the same address.
    EXPECT_NE(a, b);
    EXPECT_EQ(count(), 2);
    a->Release();
    b->Release();
}

TEST_F(ModuleTest, OtherIdsGetNoFactory) {
    const ObjectId others[] = {IID_IObjectFactory, IID_IHttpRequestFilter, IID_IScriptScanner,
                               SETTINGS_MANAGER_OBJECT_ID,
                               {0xF3F29490, 0x1586, 0x456E, {0x8F, 0x34, 0x96, 0x25, 0x91, 0xA8, 0x45, 0xAD}}};
    // Never dereferenced. A value other than null tells an argument left alone from one that was
    // set to null.
    IObjectFactory* sentinel = reinterpret_cast<IObjectFactory*>(static_cast<uintptr_t>(0x1234));
    for (const ObjectId& id : others) {
        IObjectFactory* out = sentinel;
        EXPECT_EQ(getFactory(&id, &out), RESULT_INVALID_ARGUMENT);
        // GetFactory leaves the out argument as it was when it refuses an id, unlike
        // QueryInterface and CreateInstance, which set it to null on an unknown id.
        EXPECT_EQ(out, sentinel);
        EXPECT_EQ(count(), 0);
    }
    IObjectFactory* out = sentinel;
    EXPECT_EQ(getFactory(nullptr, &out), RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(getFactory(&IID_IObjectBase, nullptr), RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(count(), 0);
}

TEST_F(ModuleTest, FactoryAnswersItsOwnIdsOnly) {
    IObjectFactory* factory = NewFactory();
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(factory->QueryInterface(&IID_IObjectFactory, &a), RESULT_OK);
    EXPECT_EQ(factory->QueryInterface(&IID_IObjectBase, &b), RESULT_OK);
    EXPECT_EQ(a, static_cast<void*>(factory));
    EXPECT_EQ(b, static_cast<void*>(factory));
    // Creation and two successful queries make 3 references, so the first Release leaves 2.
    EXPECT_EQ(factory->Release(), 2);
    EXPECT_EQ(factory->Release(), 1);
    for (const ObjectId& id : {IID_IAdFilterControl, IID_IHttpRequestFilter, IID_IElementHandler}) {
        // Starts as a valid pointer, so the null expected below must have been written by the
        // call.
        void* out = factory;
        EXPECT_EQ(factory->QueryInterface(&id, &out), RESULT_NO_INTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    // Still the reference from creation: the failed queries took none.
    EXPECT_EQ(factory->Release(), 0);
}

TEST_F(ModuleTest, FilterObjectsForEveryInterfaceIdShareOneCount) {
    IObjectFactory* factory = NewFactory();
    for (const ObjectId& created : FILTER_IDS) {
        IObjectBase* object = Create<IObjectBase>(factory, created);
        ASSERT_NE(object, nullptr);
        // The factory and one filter. The count is of objects, so the five queries below do not
        // raise it.
        EXPECT_EQ(count(), 2);

        // Every interface from every other; the IObjectBase id gives the IAdFilterControl pointer.
        std::vector<IObjectBase*> views;
        for (const ObjectId& asked : FILTER_IDS) {
            void* out = nullptr;
            ASSERT_EQ(object->QueryInterface(&asked, &out), RESULT_OK);
            views.push_back(static_cast<IObjectBase*>(out));
        }
        // Asking for IObjectBase is the way to tell whether two interface pointers belong to one
        // object, so it has to give one fixed pointer.
        EXPECT_EQ(views[4], views[0]);
        for (size_t i = 0; i < 4; ++i) {
            // Four different addresses within one object: a pointer to one interface cannot be
            // cast to another and has to come from QueryInterface.
            for (size_t j = i + 1; j < 4; ++j) EXPECT_NE(views[i], views[j]);
        }
        // 1 from creation and 5 queries: the count runs through all the interfaces alike.
        EXPECT_EQ(views[1]->AddRef(), 7);
        EXPECT_EQ(views[2]->Release(), 6);
        // Five releases take the count from 6 to 1. The reference from creation keeps the object
        // alive, so the views are still valid pointers for the last Release below.
        for (IObjectBase* view : views) view->Release();
        EXPECT_EQ(count(), 2);
        // The last reference may go through any interface.
        EXPECT_EQ(views[3]->Release(), 0);
        EXPECT_EQ(count(), 1);
    }
    factory->Release();
}

// The request question, an extension beside the four interfaces: reached from any of them, on the
// one count, answering in the module's calling convention. Without rules nothing matches.
TEST_F(ModuleTest, RequestJudgeIsReachedThroughTheFilterObject) {
    IObjectFactory* factory = NewFactory();
    IHttpRequestFilter* requests = Create<IHttpRequestFilter>(factory, IID_IHttpRequestFilter);
    ASSERT_NE(requests, nullptr);
    void* out = nullptr;
    ASSERT_EQ(requests->QueryInterface(&IID_IRequestJudge, &out), RESULT_OK);
    IRequestJudge* judge = static_cast<IRequestJudge*>(out);
    ASSERT_NE(judge, nullptr);
    // One reference from creation and one from the query make 2, so 3 here shows that the judge
    // counts on the filter's own counter.
    EXPECT_EQ(judge->AddRef(), 3);
    EXPECT_EQ(judge->Release(), 2);
    char rule[16] = "untouched";
    // Goes in as the size of the buffer, 16. Without a match neither the buffer nor this value is
    // changed.
    int32_t length = sizeof rule;
    EXPECT_EQ(judge->JudgeRequest(".ads.example", "/ads/x.js", REQUEST_KIND_SCRIPT, "news.example", 1, rule, &length),
              JUDGE_NO_MATCH);
    EXPECT_STREQ(rule, "untouched");
    EXPECT_EQ(length, 16);
    const uint8_t* gif = nullptr;
    int32_t size = 0;
    ASSERT_EQ(judge->GetBlockedImage(&gif, &size), RESULT_OK);
    // Fatal on purpose: the lines below read up to index 880, the last of 881 bytes.
    ASSERT_EQ(size, 881);
    EXPECT_EQ(std::memcmp(gif, "GIF89a", 6), 0);
    // 0x3B is the trailer that ends a GIF stream, so the image is complete to its last byte.
    EXPECT_EQ(gif[880], 0x3B);
    // Its IObjectBase is the filter's.
    void* base = nullptr;
    ASSERT_EQ(judge->QueryInterface(&IID_IObjectBase, &base), RESULT_OK);
    void* control = nullptr;
    ASSERT_EQ(requests->QueryInterface(&IID_IAdFilterControl, &control), RESULT_OK);
    EXPECT_EQ(base, control);
    static_cast<IObjectBase*>(base)->Release();
    static_cast<IObjectBase*>(control)->Release();
    judge->Release();
    // Creation and three queries made 4 references; base, control and judge gave back three, and
    // this is the last.
    EXPECT_EQ(requests->Release(), 0);
    factory->Release();
    EXPECT_EQ(count(), 0);
}

TEST_F(ModuleTest, AnIdTheFilterDoesNotAnswerLeavesNothingBehind) {
    IObjectFactory* factory = NewFactory();
    for (const ObjectId& id : {IID_IObjectFactory, IID_IElementHandler, IID_IScriptScanner}) {
        void* out = factory;
        EXPECT_EQ(factory->CreateInstance(&id, &out), RESULT_NO_INTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(count(), 1);
    }
    void* out = factory;
    // A null id is refused as an argument here, whereas QueryInterface treats it as an unknown id
    // and answers RESULT_NO_INTERFACE.
    EXPECT_EQ(factory->CreateInstance(nullptr, &out), RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(factory->CreateInstance(&IID_IAdFilterControl, nullptr), RESULT_INVALID_ARGUMENT);

    IAdFilterControl* filter = Create<IAdFilterControl>(factory, IID_IAdFilterControl);
    out = filter;
    EXPECT_EQ(filter->QueryInterface(&IID_IObjectFactory, &out), RESULT_NO_INTERFACE);
    EXPECT_EQ(out, nullptr);
    // The filter does not depend on its factory.
    factory->Release();
    EXPECT_EQ(count(), 1);
    filter->Release();
}

TEST_F(ModuleTest, ProvidersHandOutIndependentInstances) {
    IObjectFactory* factory = NewFactory();
    IHtmlFilterProvider* html = Create<IHtmlFilterProvider>(factory, IID_IHtmlFilterProvider);
    IScriptFilterProvider* script = Create<IScriptFilterProvider>(factory, IID_IScriptFilterProvider);
    factory->Release();
    // Each Create builds a filter object of its own, so two are left once the factory is gone.
    ASSERT_EQ(count(), 2);

    IElementHandler* a = nullptr;
    IElementHandler* b = nullptr;
    EXPECT_EQ(html->CreateHtmlFilter(&a), static_cast<int32_t>(RESULT_OK));
    EXPECT_EQ(html->CreateHtmlFilter(&b), static_cast<int32_t>(RESULT_OK));
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    // Two filters and two handlers; the scanner below is the fifth object.
    EXPECT_EQ(count(), 4);
    IScriptScanner* s = nullptr;
    EXPECT_EQ(script->CreateScriptScanner(&s), static_cast<int32_t>(RESULT_OK));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(count(), 5);
    // Each starts with count 1.
    EXPECT_EQ(a->Release(), 0);
    EXPECT_EQ(b->Release(), 0);
    EXPECT_EQ(s->Release(), 0);
    html->ProviderReserved();
    script->ProviderReserved();
    html->Release();
    script->Release();
}

// Every object of the module gives the same answers outside its id list: a null id is a miss like
// any unknown id, a null out argument is refused, and neither touches the count.
TEST_F(ModuleTest, EveryObjectAnswersANullIdAndANullOutAlike) {
    IObjectFactory* factory = NewFactory();
    IAdFilterControl* filter = Create<IAdFilterControl>(factory, IID_IAdFilterControl);
    IHtmlFilterProvider* html = nullptr;
    IScriptFilterProvider* script = nullptr;
    ASSERT_EQ(filter->QueryInterface(&IID_IHtmlFilterProvider, reinterpret_cast<void**>(&html)), RESULT_OK);
    ASSERT_EQ(filter->QueryInterface(&IID_IScriptFilterProvider, reinterpret_cast<void**>(&script)), RESULT_OK);
    IElementHandler* instance = nullptr;
    IScriptScanner* scanner = nullptr;
    ASSERT_EQ(html->CreateHtmlFilter(&instance), static_cast<int32_t>(RESULT_OK));
    ASSERT_EQ(script->CreateScriptScanner(&scanner), static_cast<int32_t>(RESULT_OK));
    // These give back the two queries. The loop below expects the filter to be at 1, so that
    // AddRef makes 2.
    html->Release();
    script->Release();

    // The loop destroys the objects in this order, so the handler and the scanner are used after
    // the filter that made them is gone: neither may depend on it.
    IObjectBase* const objects[] = {factory, filter, instance, scanner};
    for (IObjectBase* object : objects) {
        // Its own address serves as a start value that is not null, so a null afterwards was
        // written by the call.
        void* out = &out;
        EXPECT_EQ(object->QueryInterface(nullptr, &out), RESULT_NO_INTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(object->QueryInterface(&IID_IObjectBase, nullptr), RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(object->AddRef(), 2);
        EXPECT_EQ(object->Release(), 1);
        // Destroys the object, so it has to be the last call on it.
        EXPECT_EQ(object->Release(), 0);
    }
}

TEST_F(ModuleTest, ReservedOperationsDoNothing) {
    IObjectFactory* factory = NewFactory();
    IHttpRequestFilter* filter = Create<IHttpRequestFilter>(factory, IID_IHttpRequestFilter);
    EXPECT_EQ(filter->FilterReserved1(1, 2, 3), 0);
    EXPECT_EQ(filter->FilterReserved2(-1, 0, 7), 0);
    filter->Release();
    factory->Release();
}

TEST_F(ModuleTest, CommandsThroughTheInterface) {
    IObjectFactory* factory = NewFactory();
    IAdFilterControl* filter = Create<IAdFilterControl>(factory, IID_IAdFilterControl);
    factory->Release();

    // Statistics, without and with reset: a new filter starts at 0.
    for (int32_t reset : {0, 5}) {
        // A fresh command for each pass, so the recorded writes are those of one call.
        fake::Command stats(COMMAND_STATISTICS);
        stats.numbers[PROP_RESET_COUNT] = reset;
        EXPECT_TRUE(filter->ExecuteCommand(&stats));
        EXPECT_EQ(stats.numberWrites, (std::vector<std::pair<int32_t, int32_t>>{{PROP_BLOCKED_COUNT, 0}}));
    }

    // A link nobody recorded: false and nothing written.
    fake::Command link(COMMAND_LINK_QUERY);
    link.texts[PROP_LINK_URL] = "http://nowhere.example/";
    EXPECT_FALSE(filter->ExecuteCommand(&link));
    // The buffer size is recorded even for a miss: the link has to be read before it can be looked
    // up.
    EXPECT_EQ(link.textBufferSize, 260);
    EXPECT_TRUE(link.textWrites.empty());

    // An unknown kind reads, writes and changes nothing.
    fake::Command unknown(4);
    EXPECT_FALSE(filter->ExecuteCommand(&unknown));
    EXPECT_TRUE(unknown.reads.empty());
    EXPECT_TRUE(unknown.numberWrites.empty());
    EXPECT_TRUE(unknown.textWrites.empty());

    // Reload with the settings module missing still answers true, through every interface and the
    // command; with PROP_RELOAD 0 the command answers the property read.
    EXPECT_TRUE(filter->Reload());
    void* out = nullptr;
    ASSERT_EQ(filter->QueryInterface(&IID_IHtmlFilterProvider, &out), RESULT_OK);
    EXPECT_TRUE(static_cast<IHtmlFilterProvider*>(out)->Reload());
    // Each successful query added a reference; without this the filter would outlive the last
    // Release and TearDown would count 1.
    static_cast<IHtmlFilterProvider*>(out)->Release();
    ASSERT_EQ(filter->QueryInterface(&IID_IScriptFilterProvider, &out), RESULT_OK);
    EXPECT_TRUE(static_cast<IScriptFilterProvider*>(out)->Reload());
    static_cast<IScriptFilterProvider*>(out)->Release();
    fake::Command reload(COMMAND_RELOAD);
    reload.numbers[PROP_RELOAD] = 1;
    // With the read reported as failed, true can only come from the reload and not from the
    // property read.
    reload.numberReadResult = false;
    EXPECT_TRUE(filter->ExecuteCommand(&reload));
    fake::Command noReload(COMMAND_RELOAD);
    noReload.numbers[PROP_RELOAD] = 0;
    // The same failed read with value 0: no reload takes place, and the read's false becomes the
    // answer.
    noReload.numberReadResult = false;
    EXPECT_FALSE(filter->ExecuteCommand(&noReload));

    EXPECT_EQ(link.unexpectedCalls + unknown.unexpectedCalls + reload.unexpectedCalls, 0);
    filter->Release();
}

}  // namespace
}  // namespace vantrel
