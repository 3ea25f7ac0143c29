// What the program that runs the kit calls itself. The kit names no program
// of its own: the program hands it these once, before it starts, and the
// window's default title, the one-copy guard's name, the desktop's app id and
// the kit's own messages are made from them.
#include <cstdio>
#include <cstring>

#include "kit/base.h"
#include "kit/kit.h"

// Room for each, with its terminating zero.
constexpr size_t MaxNameBytes = 64;
constexpr size_t MaxAppIdBytes = 128;
constexpr size_t MaxInstanceNameBytes = 33;

static struct {
    char name[MaxNameBytes] = "";
    char appId[MaxAppIdBytes] = "";
    char instanceName[MaxInstanceNameBytes] = "kit";
    int held = 0;  // the kit runs
} IDENTITY;

// The instance name becomes part of a file name and of a Windows object's
// name: letters, digits, '.', '-' and '_' only, and not empty.
static bool IsInstanceName(const char* text)
{
    if (text[0] == '\0') {
        return false;
    }
    for (const char* c = text; *c; ++c) {
        bool letterOrDigit = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
        if (!letterOrDigit && *c != '.' && *c != '-' && *c != '_') {
            return false;
        }
    }
    return true;
}

int KitSetIdentity(const KitIdentity* identity)
{
    if (!identity || !identity->name || !identity->appId || !identity->instanceName) {
        return KitFail("no identity given");
    }
    if (IDENTITY.held) {
        return KitFail("the identity cannot change while the kit runs");
    }
    if (strlen(identity->name) >= MaxNameBytes || strlen(identity->appId) >= MaxAppIdBytes ||
        strlen(identity->instanceName) >= MaxInstanceNameBytes) {
        return KitFail("an identity's name is too long");
    }
    if (!IsInstanceName(identity->instanceName)) {
        return KitFail("an instance name holds only letters, digits, '.', '-' and '_'");
    }
    snprintf(IDENTITY.name, sizeof IDENTITY.name, "%s", identity->name);
    snprintf(IDENTITY.appId, sizeof IDENTITY.appId, "%s", identity->appId);
    snprintf(IDENTITY.instanceName, sizeof IDENTITY.instanceName, "%s", identity->instanceName);
    return 0;
}

const char* KitProgramName()
{
    return IDENTITY.name;
}

const char* KitProgramCalled()
{
    return IDENTITY.name[0] != '\0' ? IDENTITY.name : "the program";
}

const char* KitAppId()
{
    return IDENTITY.appId;
}

const char* KitInstancePrefix()
{
    return IDENTITY.instanceName;
}

void KitHoldIdentity(int held)
{
    IDENTITY.held = held;
}
