"""Command line: `python -m devservice [--port N] [--verbose]`.

Serves on 127.0.0.1 until SIGTERM or SIGINT. Credentials come from the
environment (TARNIC_CUST_ID, TARNIC_AUTH_KEY); without them the service
accepts fixed development credentials and says so.
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
import time

from .server import DevService

DEV_CUST_ID = "demo"
DEV_AUTH_KEY = "demo-key"


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m devservice", description="Development market data service with synthetic data, on 127.0.0.1.")
    parser.add_argument("--port", type=port_number, default=0, help="port on 127.0.0.1; 0 (default) picks a free one")
    parser.add_argument("--verbose", action="store_true", help="log one line per request")
    return parser.parse_args(argv)


def port_number(text: str) -> int:
    port = int(text)
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"not a port number: {text}")
    return port


def credentials_from_env() -> tuple[str, str]:
    cust_id = os.environ.get("TARNIC_CUST_ID")
    auth_key = os.environ.get("TARNIC_AUTH_KEY")
    if cust_id and auth_key:
        return cust_id, auth_key
    print("devservice: TARNIC_CUST_ID/TARNIC_AUTH_KEY not both set; "
          "accepting the development credentials of devservice/__main__.py", file=sys.stderr, flush=True)
    return DEV_CUST_ID, DEV_AUTH_KEY


def _interrupt(signum: int, frame: object) -> None:
    raise KeyboardInterrupt


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    cust_id, auth_key = credentials_from_env()
    service = DevService(cust_id, auth_key, port=args.port, log_requests=args.verbose)
    # SIGINT too: Python leaves it ignored when it was ignored at start, as a non-interactive
    # shell does for what it starts in the background.
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, _interrupt)
    try:
        service.start()
    except OSError as error:
        print(f"devservice: cannot listen on {args.port}: {error}", file=sys.stderr)
        return 1
    try:
        print(f"devservice listening on {service.base_url}", flush=True)
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        service.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
