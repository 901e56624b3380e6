/* Preloaded into a program to make it see a machine without development
 * packages: dlopen of a bare library name that ends in ".so" (the unversioned
 * link only a -dev package installs, such as libgtk-3.so) fails as if the file
 * were missing; every other call goes through. Each bare name asked for is
 * appended to the file named by NO_DEV_LINKS_LOG as "opened <name>" or
 * "refused <name>", by every process that inherits the preload. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void note (const char* verdict, const char* name)
{
    const char* path = getenv ("NO_DEV_LINKS_LOG");
    if (path == NULL)
        return;

    char line[512];
    const int length = snprintf (line, sizeof line, "%s %s\n", verdict, name);
    const int fd = open (path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;

    if (length > 0)
        (void) ! write (fd, line, (size_t) length < sizeof line ? (size_t) length : sizeof line - 1);
    close (fd);
}

static int isUnversionedLink (const char* name)
{
    const size_t length = strlen (name);
    return strchr (name, '/') == NULL && length > 3 && strcmp (name + length - 3, ".so") == 0;
}

void* dlopen (const char* name, int flags)
{
    static void* (*realDlopen) (const char*, int) = NULL;
    if (realDlopen == NULL)
        realDlopen = (void* (*) (const char*, int)) dlsym (RTLD_NEXT, "dlopen");

    if (name != NULL && strchr (name, '/') == NULL)
    {
        if (isUnversionedLink (name))
        {
            note ("refused", name);
            return NULL;
        }
        note ("opened", name);
    }
    return realDlopen (name, flags);
}
