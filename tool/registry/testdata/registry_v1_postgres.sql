--
-- PostgreSQL database dump
--

\restrict WZOzPc03yhU8qCHlCs1ecQJAcMM4ZdSd6dvTfuvhba0URCt15GcZDh0HNntGX3f

-- Dumped from database version 15.18 (Debian 15.18-0+deb12u1)
-- Dumped by pg_dump version 15.18 (Debian 15.18-0+deb12u1)

SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;

SET default_tablespace = '';

SET default_table_access_method = heap;

--
-- Name: batches; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.batches (
    id bigint NOT NULL,
    template_sha256 text NOT NULL,
    station text NOT NULL,
    created_at text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: counters; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.counters (
    name text NOT NULL,
    value bigint NOT NULL
);


--
-- Name: devices; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.devices (
    id bigint NOT NULL,
    extended_address text NOT NULL,
    address_key bigint NOT NULL,
    installcode text NOT NULL,
    installcode_crc text NOT NULL,
    block_checksum text NOT NULL,
    device_type text NOT NULL,
    template_sha256 text NOT NULL,
    station text NOT NULL,
    batch_id bigint,
    issued_at text NOT NULL,
    state text NOT NULL,
    void_reason text,
    CONSTRAINT devices_state_check CHECK ((state = ANY (ARRAY['issued'::text, 'void'::text])))
);


--
-- Name: ranges; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.ranges (
    id bigint NOT NULL,
    name text NOT NULL,
    first_address text NOT NULL,
    last_address text NOT NULL,
    first_key bigint NOT NULL,
    last_key bigint NOT NULL,
    next_address text
);


--
-- Name: registry_meta; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.registry_meta (
    name text NOT NULL,
    value text NOT NULL
);


--
-- Data for Name: batches; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.batches VALUES (1, 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', '2026-12-31T15:27:10Z', 3);


--
-- Data for Name: counters; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.counters VALUES ('ranges', 1);
INSERT INTO public.counters VALUES ('batches', 1);
INSERT INTO public.counters VALUES ('devices', 5);


--
-- Data for Name: devices; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.devices VALUES (1, '00124B0001000000', -9218223023885123584, '0D7B6768E80898947736B32F54DD8F7C', 'D88F', '991AD6C8', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', NULL, '2026-12-31T15:27:10Z', 'issued', NULL);
INSERT INTO public.devices VALUES (2, '00124B0001000050', -9218223023885123504, '53B02672399BB9E5F87E1B5940855178', '2074', 'D2B04FF1', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-2', NULL, '2026-12-31T15:27:10Z', 'issued', NULL);
INSERT INTO public.devices VALUES (4, '00124B0001000002', -9218223023885123582, 'BFF76A8F139612A1F9B1161BCD39BC00', 'A5FF', 'EE2BA430', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', 1, '2026-12-31T15:27:10Z', 'issued', NULL);
INSERT INTO public.devices VALUES (5, '00124B0001000003', -9218223023885123581, '47816C942D359941255D2C7C4C8DE271', '4A4A', 'EE0FD6FF', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', 1, '2026-12-31T15:27:10Z', 'issued', NULL);
INSERT INTO public.devices VALUES (3, '00124B0001000001', -9218223023885123583, 'C08CAF907F5F710BA84345CDF5C1249C', 'EEDD', 'ED4D1401', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', 1, '2026-12-31T15:27:10Z', 'void', 'flash failed, board scrapped');


--
-- Data for Name: ranges; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.ranges VALUES (1, 'line-a', '00124B0001000000', '00124B0001000063', -9218223023885123584, -9218223023885123485, '00124B0001000004');


--
-- Data for Name: registry_meta; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.registry_meta VALUES ('schema_version', '1');


--
-- Name: batches batches_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.batches
    ADD CONSTRAINT batches_pkey PRIMARY KEY (id);


--
-- Name: counters counters_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.counters
    ADD CONSTRAINT counters_pkey PRIMARY KEY (name);


--
-- Name: devices devices_extended_address_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_extended_address_key UNIQUE (extended_address);


--
-- Name: devices devices_installcode_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_installcode_key UNIQUE (installcode);


--
-- Name: devices devices_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_pkey PRIMARY KEY (id);


--
-- Name: ranges ranges_name_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.ranges
    ADD CONSTRAINT ranges_name_key UNIQUE (name);


--
-- Name: ranges ranges_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.ranges
    ADD CONSTRAINT ranges_pkey PRIMARY KEY (id);


--
-- Name: registry_meta registry_meta_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.registry_meta
    ADD CONSTRAINT registry_meta_pkey PRIMARY KEY (name);


--
-- Name: devices_address_key_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_address_key_index ON public.devices USING btree (address_key);


--
-- Name: devices_batch_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_batch_index ON public.devices USING btree (batch_id);


--
-- Name: devices devices_batch_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_batch_id_fkey FOREIGN KEY (batch_id) REFERENCES public.batches(id);


--
-- PostgreSQL database dump complete
--

\unrestrict WZOzPc03yhU8qCHlCs1ecQJAcMM4ZdSd6dvTfuvhba0URCt15GcZDh0HNntGX3f

