/* open, fstat, ftruncate and fcntl are POSIX, not C11. */
#define _GNU_SOURCE
#include "thumbnail/thumbnail_png.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

#include "base/report.h"
#include "picture/png_writer.h"

struct ThumbnailPng {
    /* libpng's error pointer: the sink and, unused here, no OutputFile. */
    PngContext context;
    png_structp png;
    png_infop info;
    FILE* file;
    uint32_t width;
};

/* Whether |mode| is something a thumbnail may be written into: a regular
 * file, never a device such as /dev/null, a FIFO or a directory. */
static int is_writable_kind(mode_t mode)
{
    return S_ISREG(mode);
}

/* The file at |path| (a link followed), opened for writing as it is, or
 * made with mode 0600, and emptied. -1 with the failure reported. The
 * open does not wait (O_NONBLOCK), so that a FIFO put at the path is
 * refused at the fstat instead of hanging the desktop's service. */
static int open_in_place(const char* path, const Sink* sink)
{
    struct stat st;
    int fd;
    int flags;

    if (stat(path, &st) == 0 && !is_writable_kind(st.st_mode)) {
        report_error(sink, "The thumbnail would replace something that is not a file.");
        return -1;
    }
    fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        report_system_error(sink, "Could not create the thumbnail file");
        return -1;
    }
    if (fstat(fd, &st) != 0 || !is_writable_kind(st.st_mode)) {
        close(fd);
        report_error(sink, "The thumbnail would replace something that is not a file.");
        return -1;
    }
    flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) {
        report_system_error(sink, "Could not create the thumbnail file");
        close(fd);
        return -1;
    }
    return fd;
}

/* Empties and closes |file|: what a failure leaves, a file that no PNG
 * reader takes. */
static void empty_and_close(FILE* file)
{
    const int error = errno;
    /* Emptied after the close, through a descriptor of its own: the close
     * writes out what the stream still buffers. */
    const int fd = dup(fileno(file));

    fclose(file);
    if (fd >= 0) {
        (void)ftruncate(fd, 0);
        close(fd);
    }
    errno = error;
}

/* Releases libpng's structures and the record; the file is the caller's. */
static void release(ThumbnailPng* thumbnail)
{
    png_destroy_write_struct(&thumbnail->png, &thumbnail->info);
    free(thumbnail);
}

/* Called after the recovery point is set, so that no local of
 * thumbnail_begin changes after setjmp. */
static void write_header(ThumbnailPng* thumbnail, uint32_t height, const ThumbnailText* texts,
                         int text_count)
{
    png_text chunks[4];
    int i;

    png_set_IHDR(thumbnail->png, thumbnail->info, thumbnail->width, height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (text_count > 4)
        text_count = 4;
    for (i = 0; i < text_count; ++i) {
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        /* libpng copies the texts; it never writes through these. */
        chunks[i].key = (png_charp)texts[i].keyword;
        chunks[i].text = (png_charp)texts[i].text;
        chunks[i].text_length = 0;
        chunks[i].itxt_length = 0;
        chunks[i].lang = NULL;
        chunks[i].lang_key = NULL;
    }
    if (text_count > 0)
        png_set_text(thumbnail->png, thumbnail->info, chunks, text_count);
    png_write_info(thumbnail->png, thumbnail->info);
    /* The rows hold four bytes a pixel; the fourth is dropped on the way. */
    png_set_filler(thumbnail->png, 0, PNG_FILLER_AFTER);
}

/* Writes the header under a recovery point of its own, so that no local
 * of thumbnail_begin lives across libpng's longjmp. */
static ThumbnailPng* start(ThumbnailPng* thumbnail, uint32_t height, const ThumbnailText* texts,
                           int text_count)
{
    if (setjmp(png_jmpbuf(thumbnail->png))) {
        thumbnail_abandon(thumbnail);
        return NULL;
    }
    write_header(thumbnail, height, texts, text_count);
    return thumbnail;
}

ThumbnailPng* thumbnail_begin(const char* path, uint32_t width, uint32_t height,
                              const ThumbnailText* texts, int text_count, const Sink* sink)
{
    ThumbnailPng* thumbnail;
    int fd;

    thumbnail = (ThumbnailPng*)calloc(1, sizeof *thumbnail);
    if (thumbnail == NULL) {
        report_error(sink, "Could not allocate memory");
        return NULL;
    }
    thumbnail->context.sink = sink;
    thumbnail->context.file = NULL;
    thumbnail->width = width;
    thumbnail->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &thumbnail->context,
                                             picture_png_error, picture_png_warning);
    if (thumbnail->png != NULL)
        thumbnail->info = png_create_info_struct(thumbnail->png);
    if (thumbnail->info == NULL) {
        release(thumbnail);
        report_error(sink, "Could not allocate memory");
        return NULL;
    }
    fd = open_in_place(path, sink);
    if (fd < 0) {
        release(thumbnail);
        return NULL;
    }
    thumbnail->file = fdopen(fd, "wb");
    if (thumbnail->file == NULL) {
        report_system_error(sink, "Could not create the thumbnail file");
        close(fd);
        release(thumbnail);
        return NULL;
    }
    png_init_io(thumbnail->png, thumbnail->file);
    return start(thumbnail, height, texts, text_count);
}

int thumbnail_write_rows(ThumbnailPng* thumbnail, const uint8_t* rgba, uint32_t rows)
{
    uint32_t y;

    if (setjmp(png_jmpbuf(thumbnail->png)))
        return 1;
    for (y = 0; y < rows; ++y)
        png_write_row(thumbnail->png, rgba + (size_t)y * thumbnail->width * 4);
    return 0;
}

int thumbnail_end(ThumbnailPng* thumbnail)
{
    FILE* file = thumbnail->file;
    const Sink* sink = thumbnail->context.sink;

    if (setjmp(png_jmpbuf(thumbnail->png))) {
        thumbnail_abandon(thumbnail);
        return 1;
    }
    png_write_end(thumbnail->png, thumbnail->info);
    release(thumbnail);
    /* The buffered tail is flushed and the error flag tested before the
     * close, so that a full disk is seen while the file can still be
     * emptied. */
    errno = 0;
    if (fflush(file) != 0 || ferror(file)) {
        if (errno == 0)
            errno = EIO;
        empty_and_close(file);
        report_system_error(sink, "Error writing the picture file");
        return 1;
    }
    if (fclose(file) != 0) {
        report_system_error(sink, "Error writing the picture file");
        return 1;
    }
    return 0;
}

void thumbnail_abandon(ThumbnailPng* thumbnail)
{
    FILE* file = thumbnail->file;

    release(thumbnail);
    empty_and_close(file);
}
