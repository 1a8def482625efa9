/* mkstemp, fdopen and lstat are POSIX, not C11. */
#define _GNU_SOURCE
#include "thumbnail/thumbnail_png.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

#include "base/output_file.h"
#include "base/report.h"
#include "picture/png_writer.h"

/* Called after the recovery point is set, so that the row counter is a
 * local of its own and no local of write_png changes after setjmp. */
static void write_image(png_structp png, png_infop info, const uint8_t* rgba, uint32_t width,
                        uint32_t height)
{
    uint32_t y;

    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    /* The rows hold four bytes a pixel; the fourth is dropped on the way. */
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (y = 0; y < height; ++y)
        png_write_row(png, rgba + (size_t)y * width * 4);
    png_write_end(png, info);
}

/* The whole PNG, signature to IEND, onto |file|. 0, or 1 after a failure
 * that is reported. */
static int write_png(FILE* file, const uint8_t* rgba, uint32_t width, uint32_t height,
                     const Sink* sink)
{
    png_structp png;
    png_infop info;
    PngContext context;

    context.sink = sink;
    context.file = NULL;
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, picture_png_error,
                                  picture_png_warning);
    if (png == NULL) {
        report_error(sink, "Could not allocate memory");
        return 1;
    }
    info = png_create_info_struct(png);
    if (info == NULL) {
        png_destroy_write_struct(&png, NULL);
        report_error(sink, "Could not allocate memory");
        return 1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 1;
    }
    png_init_io(png, file);
    write_image(png, info, rgba, width, height);
    png_destroy_write_struct(&png, &info);
    return 0;
}

/* Whether a rename onto |path| could replace something other than a file
 * or a link: a device such as /dev/null, a FIFO, a directory. A path that
 * does not exist yet is fine. */
static int replaces_a_non_file(const char* path)
{
    struct stat st;

    if (lstat(path, &st) != 0)
        return 0;
    return !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
}

int thumbnail_write(const char* path, const uint8_t* rgba, uint32_t width, uint32_t height,
                    const Sink* sink)
{
    static const char suffix[] = ".XXXXXX";
    size_t length;
    char* temporary;
    int fd;
    FILE* file;
    int status;

    if (replaces_a_non_file(path)) {
        report_error(sink, "The thumbnail would replace something that is not a file.");
        return 1;
    }
    length = strlen(path);
    temporary = (char*)malloc(length + sizeof suffix);
    if (temporary == NULL) {
        report_error(sink, "Could not allocate memory");
        return 1;
    }
    memcpy(temporary, path, length);
    memcpy(temporary + length, suffix, sizeof suffix);
    /* Made with mode 0600, as a thumbnail of the user's files should be. */
    fd = mkstemp(temporary);
    if (fd < 0) {
        report_system_error(sink, "Could not create the thumbnail file");
        free(temporary);
        return 1;
    }
    file = fdopen(fd, "wb");
    if (file == NULL) {
        report_system_error(sink, "Could not create the thumbnail file");
        close(fd);
        unlink(temporary);
        free(temporary);
        return 1;
    }

    status = write_png(file, rgba, width, height, sink);
    if (close_output_file(file) != 0 && status == 0) {
        report_system_error(sink, "Error writing the picture file");
        status = 1;
    }
    if (status == 0 && rename(temporary, path) != 0) {
        report_system_error(sink, "Could not put the thumbnail in place");
        status = 1;
    }
    if (status != 0)
        unlink(temporary);
    free(temporary);
    return status;
}
